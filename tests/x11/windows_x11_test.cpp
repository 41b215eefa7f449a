// The foreground context a take records, read from a real X server: the window the window
// manager marks active, with its class, process and title.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dictation/context.hpp"
#include "support/process.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

using tavrin::dictation::context::capture_foreground;

TEST(ForegroundContextX11, TheActiveWindowGivesClassProcessAndTitle) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();

  // No window manager has marked a window active yet: an empty context, not a failure.
  auto before = capture_foreground();
  ASSERT_TRUE(before.has_value()) << before.error().alternate();
  EXPECT_EQ(*before, tavrin::dictation::context::ForegroundContext{});

  support::Launch launch;
  launch.program = support::built(KEY_WINDOW_EXE);
  launch.args = {"--active", "Notes", "draft.txt – Notes"};
  support::Child window(launch);
  ASSERT_TRUE(x11test::eventually([&] { return window.err_so_far().find("ready") != std::string::npos; }));
  auto context = capture_foreground();
  ASSERT_TRUE(context.has_value()) << context.error().alternate();
  EXPECT_EQ(context->app_id, "Notes");
  EXPECT_EQ(context->window_title, "draft.txt – Notes");  // UTF-8 from _NET_WM_NAME
  EXPECT_EQ(context->pid, window.pid());
}

// The monitor's capture keeps its connection: it must still hear of each window that becomes
// active, and of none before one is.
TEST(ForegroundContextX11, AWatchingCaptureFollowsTheActiveWindow) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  const auto capture = tavrin::dictation::context::watching_capture();
  const auto title = [&] {
    auto context = capture();
    return context ? context->window_title.value_or("(none)") : "(failed: " + context.error().alternate() + ")";
  };
  EXPECT_EQ(title(), "(none)");
  std::vector<std::unique_ptr<support::Child>> windows;
  for (const char* name : {"first.txt", "second.txt"}) {
    support::Launch launch;
    launch.program = support::built(KEY_WINDOW_EXE);
    launch.args = {"--active", "Notes", name};
    windows.push_back(std::make_unique<support::Child>(launch));
    ASSERT_TRUE(x11test::eventually([&] { return windows.back()->err_so_far().find("ready") != std::string::npos; }));
    EXPECT_TRUE(x11test::eventually([&] { return title() == name; })) << title();
  }
}

}  // namespace
