// The foreground context a take records, read from a real X server: the window the window
// manager marks active, with its class, process and title.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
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

// The monitor sleeps on the watch's connection, not in turns: with an hour between timed looks,
// a window that becomes active is still offered, and the stop still ends the thread at once.
TEST(ForegroundContextX11, TheMonitorWakesForAChangeAndForItsStop) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  namespace context = tavrin::dictation::context;
  auto [sender, receiver] = base::channel<context::ForegroundContext>(4);
  auto stop = std::make_shared<context::StopBell>();
  std::thread monitor([&, sender = std::move(sender)]() mutable {
    context::monitor_foreground(std::move(sender), stop, std::chrono::hours(1), context::watching_capture());
  });
  auto first = receiver.recv_timeout(std::chrono::seconds(30));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, context::ForegroundContext{});
  support::Launch launch;
  launch.program = support::built(KEY_WINDOW_EXE);
  launch.args = {"--active", "Notes", "woken.txt"};
  support::Child window(launch);
  std::optional<std::string> title;
  while (title != "woken.txt") {
    auto next = receiver.recv_timeout(std::chrono::seconds(30));
    ASSERT_TRUE(next.has_value()) << "the active window was not offered";
    title = next->window_title;
  }
  stop->ring();
  EXPECT_EQ(receiver.recv_timeout(std::chrono::seconds(30)).error(), base::RecvTimeoutError::disconnected);
  monitor.join();
}

}  // namespace
