// A copy of what is new in a meeting's transcript, on a real X server's CLIPBOARD.

#include <gtest/gtest.h>

#include "meeting/delta.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using tavrin::meeting::MeetingSource;
using tavrin::meeting::TranscriptEntry;
namespace delta = tavrin::meeting::delta;

TEST(MeetingCopyX11, ACopyLandsOnTheClipboard) {
  // The app's clipboard owner lives until the process ends and is let go before this server (a
  // static made first is ended last), so it never outlives its display.
  static x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  if (!x11test::have("xclip")) GTEST_SKIP() << "xclip is not installed";
  delta::SharedDelta shared;
  const std::vector<TranscriptEntry> entries{
      {MeetingSource::system, 0, 1000, "Shall we start?", std::nullopt, std::nullopt},
      {MeetingSource::microphone, 1200, 2000, "Yes, «go» ahead.", std::nullopt, std::nullopt}};
  const auto copied = delta::copy_new(shared, "1767621900000-4242", entries, delta::desktop_clipboard());
  ASSERT_TRUE(copied.has_value()) << copied.error().alternate();
  std::string out;
  ASSERT_EQ(x11test::run({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, &out, {}, 3000ms), 0);
  EXPECT_EQ(out, *copied);
  EXPECT_EQ(out, "Them: Shall we start?\n\nMe: Yes, «go» ahead.");
}

}  // namespace
