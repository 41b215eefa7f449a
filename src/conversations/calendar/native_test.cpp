#include "calendar/native.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/log.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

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

TEST(MeetingLink, HandsTheLinkToTheOpenerWithoutWaiting) {
  support::TempDir dir;
  const auto seen = dir / "seen";
  base::log::Capture log;
  // The opener takes a while; the call returns long before it has written what it got.
  const auto before = std::chrono::steady_clock::now();
  open_meeting_link("https://meet.example.com/a b", {"sh", "-c", "sleep 0.3; printf %s \"$1\" > \"$0\"", seen.string()});
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
  // The opener's one write lands in the file that its redirection made first.
  ASSERT_TRUE(support::eventually([&] { return std::filesystem::exists(seen) && std::filesystem::file_size(seen) > 0; },
                                  std::chrono::seconds(30)));
  EXPECT_EQ(support::read_file(seen), "https://meet.example.com/a b");
  EXPECT_TRUE(log.find("could not open the meeting link").empty());
}

TEST(MeetingLink, RefusedLinkAndMissingOpenerAreWarnings) {
  base::log::Capture log;
  open_meeting_link("-a evil", {"true"});
  open_meeting_link("https://x", {"/nonexistent/opener"});
  const auto warnings = log.find("could not open the meeting link");
  ASSERT_EQ(warnings.size(), 2U);
  EXPECT_EQ(warnings[0].target, "tavrin::calendar::native");
  EXPECT_EQ(warnings[0].level, base::log::Level::warn);
  EXPECT_TRUE(warnings[1].field("error").has_value());
}

}  // namespace
}  // namespace tavrin::calendar::native
