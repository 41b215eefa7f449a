#include "kivra_ui/capture_capsule/feed/permission_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "marvex_capture/capture/platform.hpp"
#include "marvex_capture/capture/scripted.hpp"
#include "marvex_capture/capture/targets.hpp"

namespace tavrin::kivra_ui::capture_capsule::feed {
namespace {

using namespace std::chrono_literals;
using capture_host::screen_access::Status;

// A capsule that records its updates, and a clock that moves only when the watch sleeps.
class PermissionWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    overlay_->update = [this](const PermissionUpdate& update) {
      const std::scoped_lock lock(mutex_);
      updates_.push_back(update);
      if (update.state) threads_.insert(std::this_thread::get_id());
    };
  }
  void TearDown() override {
    watch_permission(kStopWatching);
    release_sleep();
    wait_until_ended();
    install_permission_watch({});
  }

  void install(PermissionChecks checks) {
    PermissionWatch watch;
    watch.overlay = overlay_;
    watch.checks = std::move(checks);
    watch.now = [this] { return std::chrono::steady_clock::time_point{} + seconds_.load() * 1s; };
    watch.sleep = [this](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause, 1000ms);
      std::unique_lock lock(mutex_);
      ++sleeps_;
      woken_.wait(lock, [this] { return !hold_ || released_; });
      seconds_ += 1;
    };
    install_permission_watch(std::move(watch));
  }
  void release_sleep() {
    const std::scoped_lock lock(mutex_);
    released_ = true;
    woken_.notify_all();
  }
  // Waits, at most 30 s, until `done` holds: the watch runs on its own thread.
  template <class F>
  static void until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  }
  void wait_until_ended() {
    until([] { return !permission_watch_running(); });
    ASSERT_FALSE(permission_watch_running());
  }
  std::vector<PermissionUpdate> updates() {
    const std::scoped_lock lock(mutex_);
    return updates_;
  }

  std::shared_ptr<CapsuleOverlay> overlay_ = std::make_shared<CapsuleOverlay>();
  std::mutex mutex_;
  std::condition_variable woken_;
  std::vector<PermissionUpdate> updates_;
  std::set<std::thread::id> threads_;
  std::atomic<int> seconds_{0};
  int sleeps_ = 0;
  bool hold_ = false;
  bool released_ = false;
};

TEST_F(PermissionWatchTest, GrantOnTheFifthPollEndsAfterFourSleeps) {
  std::atomic<int> polls{0};
  install({[] { return false; }, [&] { return ++polls == 5 ? Status::granted : Status::missing; }, nullptr});
  watch_permission(kWatchScreenRecording);
  wait_until_ended();
  const std::vector<PermissionUpdate> expected{
      {0, std::nullopt}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 3},
  };
  EXPECT_EQ(updates(), expected);
  const std::scoped_lock lock(mutex_);
  EXPECT_EQ(sleeps_, 4);
}

TEST_F(PermissionWatchTest, StatesOfEachKind) {
  struct Row {
    const char* name;
    std::uint8_t kind;
    bool usable;
    Status access;
    std::uint32_t setup;
    std::uint8_t state;
  };
  const Row rows[] = {
      {"screen usable", 0, true, Status::missing, 0, 3},
      {"screen unknown", 0, false, Status::unknown, 0, 2},
      {"screen missing", 0, false, Status::missing, 0, 0},
      {"microphone usable", 1, false, Status::missing, 0x0002'0000, 3},
      {"microphone not yet known", 1, false, Status::missing, 0x0000'0100, 0},
      {"microphone refused", 1, false, Status::missing, 0x0000'0200, 0},
      {"events may be posted", 2, false, Status::missing, 0x0000'02FF, 3},
      {"neither posting nor accessibility", 2, false, Status::missing, 0x0002'0000, 0},
  };
  for (const Row& row : rows) {
    install({[&] { return row.usable; }, [&] { return row.access; }, [&] { return row.setup; }});
    {
      const std::scoped_lock lock(mutex_);
      updates_.clear();
    }
    watch_permission(row.kind);
    // One look is enough: stop after the first sleep.
    until([&] { return updates().size() >= 2; });
    watch_permission(kStopWatching);
    wait_until_ended();
    const auto got = updates();
    ASSERT_GE(got.size(), 2U) << row.name;
    EXPECT_EQ(got[1], (PermissionUpdate{row.kind, row.state})) << row.name;
  }
}

TEST_F(PermissionWatchTest, WithoutACheckTheCaptureLibraryAnswersForTheScreen) {
  namespace capture = marvex_capture::capture;
  capture::platform::install(std::make_shared<capture::scripted::ScriptedDesktop>(capture::scripted::Script{}));
  capture::platform::reset_for_testing();
  install({nullptr, [] { return Status::missing; }, nullptr});
  watch_permission(kWatchScreenRecording);
  until([&] { return updates().size() >= 2; });
  watch_permission(kStopWatching);
  wait_until_ended();
  capture::platform::install(nullptr);
  const auto got = updates();
  ASSERT_GE(got.size(), 2U);
  EXPECT_EQ(got[1], (PermissionUpdate{kWatchScreenRecording, kPermissionGranted}));
}

TEST_F(PermissionWatchTest, ASecondCallSwitchesTheKindOnTheSameThread) {
  hold_ = true;
  install({[] { return false; }, [] { return Status::missing; }, [] { return 0x0002'0200U; }});
  watch_permission(kWatchMicrophone);
  // Switch while the thread sleeps after its first look.
  until([&] {
    const std::scoped_lock lock(mutex_);
    return sleeps_ > 0;
  });
  watch_permission(kWatchScreenRecording);
  EXPECT_TRUE(permission_watch_running());
  release_sleep();
  until([&] { return updates().size() >= 5; });
  watch_permission(kStopWatching);
  wait_until_ended();
  const auto got = updates();
  ASSERT_GE(got.size(), 5U);
  EXPECT_EQ(got[0], (PermissionUpdate{1, std::nullopt}));
  EXPECT_EQ(got[1], (PermissionUpdate{1, 0}));
  EXPECT_EQ(got[2], (PermissionUpdate{0, std::nullopt}));
  EXPECT_EQ(got[3], (PermissionUpdate{0, 0}));
  const std::scoped_lock lock(mutex_);
  EXPECT_EQ(threads_.size(), 1U);
}

TEST_F(PermissionWatchTest, GivesUpAfterTwoMinutesAndANewCallStartsAgain) {
  install({[] { return false; }, [] { return Status::missing; }, nullptr});
  watch_permission(kWatchScreenRecording);
  wait_until_ended();
  auto got = updates();
  EXPECT_EQ(got.size(), 1U + 120U);  // the kind, then one look a second
  {
    const std::scoped_lock lock(mutex_);
    EXPECT_EQ(sleeps_, 120);
  }
  watch_permission(kWatchScreenRecording);  // the flag was cleared: a new thread looks again
  until([&] { return updates().size() >= got.size() + 2; });
  EXPECT_GE(updates().size(), got.size() + 2);
}

}  // namespace
}  // namespace tavrin::kivra_ui::capture_capsule::feed
