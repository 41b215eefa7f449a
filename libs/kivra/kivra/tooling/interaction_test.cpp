#include "kivra/tooling/interaction.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>

namespace kivra::tooling::interaction {
namespace {

TEST(Watchdog, PlatformFramesAreTheStandardLibrarysAndTheRunTimes) {
  struct Case {
    const char* name;
    bool platform;
  };
  const Case cases[] = {
      {"<<<", false},
      {"<<std::vector<int>::push_back(int&&)", true},
      {"std:", false},
      {"std::thread::join()", true},
      {"__gnu_cxx::__verbose_terminate_handler()", true},
      {"__cxxabiv1::__terminate(void (*)())", true},
      {"__cxa_throw", true},
      {"_Unwind_Resume", true},
      {"kivra::runtime::Runtime::step", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(watchdog::is_platform_frame(c.name), c.platform) << c.name;
}

TEST(InteractionNames, RoutesAndControlsKeepAStableFormOfTheirLastSegments) {
  names::Names names;
  const auto text = [](const names::Name& n) { return *n.text; };
  EXPECT_EQ(text(names.route("settings/general/account/123", std::nullopt)), "general/account/*");
  EXPECT_EQ(text(names.route(std::nullopt, "#dialog")), "root+modal:*");
  EXPECT_EQ(text(names.route(std::nullopt, std::nullopt)), "root");
  EXPECT_EQ(text(names.route("#a//", "x/sheet2")), "root+modal:sheet*");
  const std::pair<std::string, std::string> controls[] = {
      {"user 12", "~"},
      {"v2", "v*"},
      {"a1b2c3d4", "*"},
      {"12ab", "*ab"},
      {"a.b-c:d_e", "a.b-c:d_e"},
      {"a+b", "a_b"},
      {std::string(40, 'q'), std::string(32, 'q')},
      {"a//b/", "a/b"},
      {"p/q/r/s/t", "q/r/s/t"},
      {"caf\u00e9", "caf_"},
      {"a\u3000b/c", "~/c"},
      {"x1y2", "x*y*"},
      {"12345678901234567890", "*"},
      {"", ""},
  };
  for (const auto& [path, want] : controls) EXPECT_EQ(text(names.control(path)), want) << path;
}

TEST(InteractionNames, InterningATextTwiceGivesTheSameSharedTextAndHash) {
  names::Names names;
  const names::Name a = names.control("list/row 4/open");
  const names::Name b = names.control("list/row 9/open");
  EXPECT_EQ(a.text.get(), b.text.get()) << "both read list/~/open";
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.hash, names::hash("list/~/open"));
  EXPECT_NE(names.fixed("window").text.get(), a.text.get());
  const InteractionName name{names.route("home", std::nullopt), a, "key", 3};
  InteractionName other = name;
  other.action = "on_press";
  EXPECT_NE(name.signature(), other.signature());
  EXPECT_EQ(name.signature(), name.route.hash ^ std::rotl(a.hash, 21) ^ std::rotl(names::hash("key"), 4));
}

TEST(InteractionTracker, TheSlowThresholdIsATrimmedNumberAboveZeroElseOne60HzFrame) {
  const std::pair<std::optional<std::string_view>, double> cases[] = {
      {" 5 ", 5.0}, {"2.5", 2.5}, {"0", 16.666666666666668}, {"x", 16.666666666666668}, {"-3", 16.666666666666668},
      {"", 16.666666666666668}, {std::nullopt, 16.666666666666668}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_slow_ms(text), want) << text.value_or("(unset)");
}

TEST(InteractionTracker, SlowWorkIsClassifiedByItsCpuShareItsSamplesAndTheRunQueue) {
  const auto stacks = [](std::uint32_t count, std::uint32_t waiting, std::optional<double> share) {
    watchdog::Stacks s;
    s.count = count;
    s.waiting = waiting;
    s.cpu_share = share;
    return std::optional<watchdog::Stacks>(s);
  };
  struct Case {
    const char* what;
    std::optional<double> cpu_ms;
    std::optional<watchdog::Stacks> samples;
    bool busy;
    Cause cause;
  };
  const Case cases[] = {
      {"most samples waiting", 30.0, stacks(5, 3, 1.0), false, Cause::blocked},
      {"half of them waiting is not most", 5.0, stacks(4, 2, std::nullopt), false, Cause::scheduler_wait},
      {"a CPU share of one half", 20.0, std::nullopt, false, Cause::cpu},
      {"a low share, an idle machine, one sample", 5.0, stacks(1, 0, std::nullopt), false, Cause::blocked},
      {"a low share, two samples", 5.0, stacks(2, 0, std::nullopt), false, Cause::scheduler_wait},
      {"a low share, a busy machine", 5.0, std::nullopt, true, Cause::scheduler_wait},
      {"the samples' own share", std::nullopt, stacks(3, 0, 0.9), false, Cause::cpu},
      {"no share, an idle machine", std::nullopt, std::nullopt, false, Cause::cpu},
      {"no share, a busy machine", std::nullopt, stacks(1, 0, std::nullopt), true, Cause::scheduler_wait},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(40.0, c.cpu_ms, c.samples, c.busy), c.cause) << c.what;
  EXPECT_EQ(cause_text(Cause::scheduler_wait), "scheduler_wait");
  EXPECT_EQ(cause_text(Cause::queued), "queued");
}

TEST(InteractionTracker, TimesFallIntoBucketsOfFifteenPercent) {
  EXPECT_EQ(rollup::bucket(0.1), 0U);
  EXPECT_EQ(rollup::bucket(0.0), 0U);
  EXPECT_EQ(rollup::bucket(0.115), 1U);
  EXPECT_EQ(rollup::bucket(0.1151), 2U);
  EXPECT_EQ(rollup::bucket(1000.0), 63U);
  EXPECT_EQ(rollup::bucket(1e9), 63U);
}

}  // namespace
}  // namespace kivra::tooling::interaction
