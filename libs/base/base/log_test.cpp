#include "base/log.hpp"
#include "base/log_span.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace {

using base::log::Filter;
using base::log::Level;

TEST(LogFilter, DirectivesMatchByModulePathPrefix) {
  struct Case {
    const char* name;
    const char* directives;
    Level level;
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {"default lets app info through", "tavrin=info", Level::info, "tavrin::labs", true},
      {"default drops app debug", "tavrin=info", Level::debug, "tavrin::labs", false},
      {"default drops other targets", "tavrin=info", Level::error, "hyper", false},
      {"prefix stops at a module boundary", "tavrin=info", Level::error, "tavrinx::a", false},
      {"exact target matches", "tavrin::net=trace", Level::trace, "tavrin::net", true},
      {"longest directive wins", "tavrin=warn,tavrin::net=debug", Level::debug, "tavrin::net::proxy", true},
      {"longest directive wins either order", "tavrin::net=debug,tavrin=warn", Level::info, "tavrin::labs", false},
      {"bare level covers the rest", "warn,tavrin=debug", Level::warn, "spdlog", true},
      {"bare level below its minimum", "warn", Level::info, "spdlog", false},
      {"off silences a target", "debug,tavrin::noisy=off", Level::error, "tavrin::noisy", false},
      {"level words ignore case", "tavrin=DEBUG", Level::debug, "tavrin", true},
  };
  for (const auto& c : cases) {
    const auto filter = Filter::parse(c.directives);
    ASSERT_TRUE(filter) << c.name;
    EXPECT_EQ(filter->allows(c.level, c.target), c.allowed) << c.name;
  }
}

TEST(LogFilter, InvalidDirectivesFallBackToTheDefault) {
  for (const char* bad : {"", "tavrin=loud", "=info", "a b=info", ","}) EXPECT_FALSE(Filter::parse(bad)) << bad;

  ::setenv("TAVRIN_TEST_FILTER", "tavrin=loud", 1);
  const auto filter = Filter::from_env("TAVRIN_TEST_FILTER", "tavrin=info");
  EXPECT_TRUE(filter.allows(Level::info, "tavrin::x"));
  EXPECT_FALSE(filter.allows(Level::debug, "tavrin::x"));
  ::unsetenv("TAVRIN_TEST_FILTER");
}

TEST(LogFormat, ValuesFromOutsideCannotForgeLines) {
  base::log::Event event{Level::warn, "tavrin::deep_link", "could not open\nthis", {}, "main", {}};
  event.fields.emplace_back("url", "tavrin://x\n2026-01-01T00:00:00.000000Z  INFO tavrin: forged");
  event.fields.emplace_back("path", "a\"b\\c\x1b[31m");
  event.fields.emplace_back("count", 3);
  const std::string line = base::log::format_line(event, false);
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.find(" WARN")),
            " WARN tavrin::deep_link: could not open\\nthis url=\"tavrin://x\\n2026-01-01T00:00:00.000000Z  INFO tavrin: "
            "forged\" path=\"a\\\"b\\\\c\\u{1b}[31m\" count=3");
  // The time stamp is UTC with microseconds.
  EXPECT_EQ(line.substr(0, 27), "1970-01-01T00:00:00.000000Z");
}

TEST(LogFormat, ColourWrapsOnlyTheLevel) {
  base::log::Event event{Level::info, "tavrin", "hello", {}, "main", {}};
  EXPECT_NE(base::log::format_line(event, true).find("\x1b[32m INFO\x1b[0m tavrin: hello"), std::string::npos);
}

TEST(LogFormat, ColourGoesOnlyToATerminalWithoutNoColor) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  struct Case {
    const char* name;
    int fd;
    const char* no_color;
    bool colour;
  };
  const Case cases[] = {
      {"terminal", terminal, nullptr, true},
      {"terminal, NO_COLOR empty", terminal, "", true},
      {"terminal, NO_COLOR set", terminal, "1", false},
      {"pipe", pipe_fds[1], nullptr, false},
      {"closed descriptor", -1, nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(base::log::colour_wanted(c.fd, c.no_color), c.colour) << c.name;
  ::close(terminal);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(LogCapture, KeepsEventsAndHonoursItsFilter) {
  base::log::Capture capture("tavrin=info");
  BASE_INFO("tavrin::labs", "labs", {"page", true});
  BASE_DEBUG("tavrin::labs", "hidden");
  BASE_ERROR("other", "hidden too");
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "tavrin::labs");
  EXPECT_EQ(events[0].field("page"), "true");
  EXPECT_EQ(events[0].thread, "main");
}

// An entered span names itself and adds its fields after the event's own, the innermost one
// only, on its own thread only; a span the filter keeps out is not entered.
TEST(LogSpan, EventsInsideCarryTheInnermostSpansFieldsOnItsThread) {
  base::log::Capture capture("tavrin=info");
  {
    base::log::Span outer(Level::info, "tavrin::meeting", "meeting", {{"id", "m1"}, {"pass", "stream"}});
    ASSERT_TRUE(outer.entered());
    BASE_WARN("tavrin::meeting", "inside", {"id", "own"});
    {
      base::log::Span inner(Level::info, "tavrin::meeting", "upload");
      BASE_INFO("tavrin::meeting", "nested");
      base::log::Span hidden(Level::debug, "tavrin::meeting", "detail", {{"n", 1}});
      EXPECT_FALSE(hidden.entered());
      BASE_INFO("tavrin::meeting", "under a span left out");
    }
    std::thread([] { BASE_INFO("tavrin::meeting", "elsewhere"); }).join();
  }
  BASE_INFO("tavrin::meeting", "after");
  const auto fields = [&](std::string_view message) {
    std::string out;
    const auto found = capture.find(message);
    for (const auto& f : found.at(0).fields) out += f.key + "=" + f.value + " ";
    return out;
  };
  EXPECT_EQ(fields("inside"), "id=own span=meeting id=m1 pass=stream ");
  EXPECT_EQ(fields("nested"), "span=upload ");
  EXPECT_EQ(fields("under a span left out"), "span=upload ");
  EXPECT_EQ(fields("elsewhere"), "");
  EXPECT_EQ(fields("after"), "");
}

TEST(LogCapture, DescriptorSinkWritesWholeLines) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto sink = base::log::descriptor_sink(fds[1], false);
  sink->write(base::log::Event{Level::error, "tavrin", "one", {}, "main", {}});
  sink->write(base::log::Event{Level::error, "tavrin", "two", {}, "main", {}});
  ::close(fds[1]);
  char buffer[512];
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  const std::string text(buffer, static_cast<std::size_t>(n));
  EXPECT_NE(text.find("ERROR tavrin: one\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR tavrin: two\n"), std::string::npos) << text;
}

// A thread the process never joins (the sound server's loop, say) may log while a process that
// returns from `main` destroys its statics: the log is still there for it to the very end.
TEST(LogCapture, AThreadStillLoggingWhileTheProcessExitsFindsTheLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(30);  // the fault may hang the exit instead of ending it
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        base::log::install(base::log::descriptor_sink(null, false), *Filter::parse("tavrin=info"));
        std::thread([] {
          for (;;) {
            BASE_INFO("tavrin::sound", "still here");
            std::this_thread::sleep_for(std::chrono::microseconds(50));
          }
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
