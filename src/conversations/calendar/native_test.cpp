#include "calendar/native.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "desktop/open_path.hpp"
#include "support/process.hpp"

namespace tavrin::calendar::native {
namespace {

TEST(MeetingLink, OnlyLinksWithASchemeOtherThanFile) {
  // Only web links open: every other scheme reaches a handler the invitation's sender chose.
  struct Row {
    const char* link;
    bool opens;
  };
  const Row rows[] = {
      {"https://meet.example.com/abc-defg", true},
      {"HTTP://zoom.us/j/1", true},
      {"zoommtg://zoom.us/join?confno=1", false},
      {"msteams:/l/meetup-join/x", false},
      {"javascript:alert(1)", false},
      {"smb://evil/share", false},
      {"ssh://host", false},
      {"https:evil", false},
      {"--help", false},
      {"-https://x", false},
      {"/usr/bin/xterm", false},
      {"meet.example.com/abc", false},
      {"file:///home/u/run.desktop", false},
      {"FILE:///etc/passwd", false},
      {"1http://x", false},
      {":x", false},
      {"https://x\nother", false},
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(openable_link(row.link), row.opens) << row.link;
}

TEST(MeetingLink, HandsTheLinkToTheDesktopsOpenerWithoutWaiting) {
  base::log::Capture log;
  std::mutex mutex;
  std::vector<std::string> opened;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const desktop::ScopedOpener opener([&](std::string_view target) -> base::Result<void> {
    released.wait();  // an opener that has not answered yet
    const std::scoped_lock lock(mutex);
    opened.emplace_back(target);
    return {};
  });
  open_meeting_link("https://meet.example.com/a b");
  {
    const std::scoped_lock lock(mutex);
    EXPECT_TRUE(opened.empty()) << "the call returned before the opener answered";
  }
  release.set_value();
  ASSERT_TRUE(support::eventually([&] {
    const std::scoped_lock lock(mutex);
    return !opened.empty();
  }, std::chrono::seconds(30)));
  EXPECT_EQ(opened, std::vector<std::string>{"https://meet.example.com/a b"});
  EXPECT_TRUE(log.find("could not open the meeting link").empty());
}

TEST(MeetingLink, RefusedLinkAndFailedOpenerAreWarnings) {
  base::log::Capture log;
  std::atomic<int> calls = 0;
  const desktop::ScopedOpener opener([&](std::string_view target) -> base::Result<void> {
    ++calls;
    return std::unexpected(base::Report("open failed for " + std::string(target) + ": no handler"));
  });
  open_meeting_link("-a evil");
  open_meeting_link("https://x");
  ASSERT_TRUE(support::eventually([&] { return log.find("could not open the meeting link").size() == 2; },
                                  std::chrono::seconds(30)));
  const auto warnings = log.find("could not open the meeting link");
  EXPECT_EQ(calls.load(), 1) << "the refused link never reaches the opener";
  EXPECT_EQ(warnings[0].target, "tavrin::calendar::native");
  EXPECT_EQ(warnings[0].level, base::log::Level::warn);
  EXPECT_EQ(warnings[1].field("error"), "open failed for https://x: no handler");
}

}  // namespace
}  // namespace tavrin::calendar::native
