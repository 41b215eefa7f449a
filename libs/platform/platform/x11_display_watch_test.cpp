// RandR's screen-change notices reach the watch's callback while it lives, and none after.

#include "platform/x11_display_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/process.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;

TEST(DisplayWatch, AScreenChangeIsReportedUntilTheWatchEnds) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  auto changes = std::make_shared<std::atomic<int>>(0);
  auto watch = platform::x11::watch_display_changes([changes] { ++*changes; });
  ASSERT_TRUE(watch.has_value()) << watch.error().message();
  // A new resolution in dots per inch is a screen change that RandR tells every listener.
  ASSERT_EQ(x11test::run({"xrandr", "--dpi", "120"}), 0);
  EXPECT_TRUE(support::eventually([&] { return changes->load() >= 1; }));
  watch->reset();
  const int seen = changes->load();
  ASSERT_EQ(x11test::run({"xrandr", "--dpi", "96"}), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(changes->load(), seen) << "an ended watch reports nothing";
}

}  // namespace
