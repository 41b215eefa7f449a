#include "desktop_shell/startup/desktop_startup.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/file.hpp"
#include "base/log.hpp"
#include "desktop_shell/startup/runtime.hpp"
#include "desktop_shell/startup/shell.hpp"
#include "recognition/hud.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"
#include "support/xvfb.hpp"

namespace tavrin::desktop_shell::inline startup {
namespace {

namespace fs = std::filesystem;

TEST(DesktopStartup, OffTheMainThreadNothingStarts) {
  support::TempDir data;
  base::Result<void> started;
  std::thread([&] {
    started = desktop_startup(std::make_shared<std::atomic<bool>>(true), data / "logs" / "live.ndjson", std::nullopt,
                              true);
  }).join();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "desktop startup requires the main thread");
  EXPECT_FALSE(fs::exists(data / "logs"));
  EXPECT_FALSE(ShellHandle::current());
}

TEST(DesktopStartup, LaunchPresentation) {
  struct Row {
    const char* name;
    bool notice, hidden, complete, ready, dock;
    int code;
    bool delayed;
  };
  const Row rows[] = {
      {"a settings notice opens the window", true, true, true, true, true, 0, true},
      {"hidden starts closed", false, true, false, false, true, 2, false},
      {"ready with the Dock icon", false, false, true, true, true, 1, false},
      {"ready without the Dock icon", false, false, true, true, false, 2, false},
      {"onboarding not complete", false, false, false, true, true, 0, true},
      {"setup not ready", false, false, true, false, true, 0, true},
  };
  for (const auto& row : rows) {
    const auto launch = launch_presentation(row.notice, row.hidden, row.complete, row.ready, row.dock);
    EXPECT_EQ(launch.code, row.code) << row.name;
    EXPECT_EQ(launch.delayed_setup, row.delayed) << row.name;
  }
}

TEST(DesktopStartup, ABurstOfWakesFromManyThreadsQueuesOne) {
  std::atomic<int> wakes{0};
  install_main_loop_wake([&] { ++wakes; });
  main_loop_woken();
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([] {
      for (int i = 0; i < 25; ++i) wake_main_loop();
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(wakes.load(), 1);
  main_loop_woken();  // the turn ran: the next update wakes again
  wake_main_loop();
  EXPECT_EQ(wakes.load(), 2);
  install_main_loop_wake(nullptr);
  main_loop_woken();
  wake_main_loop();  // nobody to wake: nothing stays pending
  EXPECT_FALSE(WAKE_PENDING.load());
}

// A burst of HUD updates from the dictation threads costs the main thread one wake, and its turn
// takes all of them, each thread's in its order.
TEST(DesktopStartup, HudUpdatesFromManyThreadsQueueOneWakeAndOneTurnDrainsThem) {
  std::atomic<int> wakes{0};
  install_main_loop_wake([&] { ++wakes; });
  main_loop_woken();
  auto [sender, updates] = base::unbounded_channel<kivra_hud::HudUpdate>();
  const std::optional<kivra_hud::HudSender> hud = sender;
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&hud, t] {
      for (int i = 0; i < 25; ++i) post_hud(hud, kivra_hud::HudUpdate::level(static_cast<float>(t), static_cast<float>(i)));
    });
  }
  for (auto& thread : senders) thread.join();
  EXPECT_EQ(wakes.load(), 1);
  main_loop_woken();
  std::vector<float> last(4, -1.0f);
  bool in_order = true;
  const auto drained = drain_hud(updates, [&](const kivra_hud::HudUpdate& update) {
    const auto thread = static_cast<std::size_t>(update.rms);
    in_order = in_order && update.peak == last[thread] + 1.0f;
    last[thread] = update.peak;
  });
  EXPECT_EQ(drained, 100u);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(drain_hud(updates, nullptr), 0u);
  post_hud(std::nullopt, kivra_hud::HudUpdate::level(0, 0));  // no HUD channel: nothing, no wake
  EXPECT_EQ(wakes.load(), 1);
  install_main_loop_wake(nullptr);
  main_loop_woken();
}

// The dictation listener posts through its HUD link, which hands each wake to the same rule:
// "100 HUD updates from four threads queue one update".
TEST(DesktopStartup, TheListenersHudPostsShareTheOneWakePendingFlag) {
  std::atomic<int> wakes{0};
  install_main_loop_wake([&] { ++wakes; });
  main_loop_woken();
  auto [sender, updates] = base::unbounded_channel<kivra_hud::HudUpdate>();
  recognition::hud::MainLoopLink link([] { wake_main_loop(); });
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&link, sender = sender]() mutable {
      for (int i = 0; i < 25; ++i) recognition::hud::post(sender, kivra_hud::HudUpdate::level(0, 0), &link);
    });
  }
  for (auto& thread : senders) thread.join();
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_TRUE(WAKE_PENDING.load());
  main_loop_woken();
  EXPECT_EQ(drain_hud(updates, nullptr), 100u);
  recognition::hud::post(sender, kivra_hud::HudUpdate::level(0, 0), &link);
  EXPECT_EQ(wakes.load(), 2);
  install_main_loop_wake(nullptr);
  main_loop_woken();
}

TEST(DesktopStartup, ShowingTheAppOffTheMainThreadLeavesTheIconToTheWindowsTurnAndAsksForTheWindow) {
  base::log::Capture log;
  const auto app = kivra::app::AppHandle::create();
  std::thread([&] { show_app(app); }).join();
  // A control command shows the app from its relay: the icon waits for the main thread's turn.
  EXPECT_TRUE(log.find("Dock icon visibility must be changed on the main thread").empty());
  EXPECT_EQ(app.take_queue().size(), 1u);
  const auto requests = app.take_requests();
  ASSERT_TRUE(requests.window);
  EXPECT_TRUE(std::holds_alternative<kivra::app::ShowWindow>(*requests.window));
}

// Runs in a process of its own: it publishes the process's one shell handle and fixes its data
// folder.
TEST(DesktopStartupAlone, ASecondStartUpStopsTheLocalApiItStarted) {
  // The start-up applies the settings it reads, the default interface language with them.
  support::UiLanguageGuard language;
  x11test::Xvfb display;
  if (!display.ok()) GTEST_SKIP() << display.why();
  support::TempDir data;
  support::ScopedEnv folder("TAVRIN_APPLICATION_SUPPORT_DIR", data.path().string());
  fs::create_directories(data / "run");
  fs::permissions(data / "run", fs::perms::owner_all, fs::perm_options::replace);
  support::ScopedEnv runtime("XDG_RUNTIME_DIR", (data / "run").string());
  ASSERT_TRUE(ShellHandle::publish(ShellHandle{}));

  auto started = desktop_startup(std::make_shared<std::atomic<bool>>(false), data / "logs" / "live.ndjson",
                                 std::nullopt, true);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "the Tavrin runtime already started");
  // The local API had published itself; it was stopped, and its discovery file went with it.
  EXPECT_FALSE(fs::exists(data / "local-api.json"));
  const auto log = base::file::read_file(data / "logs" / "live.ndjson").value_or("");
  EXPECT_NE(log.find("\"api_server_started\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"api_server_stopped\""), std::string::npos) << log;
}

// Runs in a process of its own: it publishes the process's one shell handle. A view subscribed on
// the published handle is woken by each change of the runtime's status, through the handle's
// copies too; before publication there is nothing to subscribe to.
TEST(DesktopStartupAlone, ASubscribedViewIsWokenByEachRuntimeStatusChange) {
  int woken = 0;
  auto wake = std::make_shared<const std::function<void()>>([&] { ++woken; });
  EXPECT_FALSE(ShellHandle::subscribe(wake));
  runtime_status_changed();
  EXPECT_EQ(woken, 0);

  ASSERT_TRUE(ShellHandle::publish(ShellHandle{}));
  const auto subscribed = ShellHandle::subscribe(wake);
  ASSERT_TRUE(subscribed);
  EXPECT_EQ(subscribed->second, wake);
  EXPECT_EQ(subscribed->first.wake_callbacks().size(), 1U) << "the copy shares the published handle's list";

  auto status = std::make_shared<RuntimeStatus>();
  follow_for_windows(status, [] { runtime_status_changed(); });
  status->publish(RuntimeSnapshot{.state = "Ready"});
  EXPECT_EQ(woken, 1);
  status->publish(RuntimeSnapshot{.state = "Recording"});
  EXPECT_EQ(woken, 2);
}

}  // namespace
}  // namespace tavrin::desktop_shell::startup
