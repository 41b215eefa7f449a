#include "kivra/app/app_handle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "kivra/app/refresh.hpp"
#include "kivra/app/scene.hpp"

namespace kivra::app {
namespace {

struct Counter {
  std::vector<int> ran;
};

// Runs the queue as the main thread's pump does, over one state.
std::vector<int> run_queue(const AppHandle& handle) {
  auto state = SceneState::of(Counter{});
  for (auto& closure : handle.take_queue()) {
    el::tx::Tx tx;
    closure(state.states(), tx);
  }
  return state.states().get<Counter>().ran;
}

StateClosure push(int n) {
  return [n](states::States& s, el::tx::Tx&) {
    s.get<Counter>().ran.push_back(n);
    return true;
  };
}

TEST(AppHandle, UpdatesFromTwoThreadsBeforeATurnBothRunInQueueOrder) {
  auto handle = AppHandle::create();
  std::thread first([&] { handle.update(push(1)); });
  first.join();
  std::thread second([&] { handle.update(push(2)); });
  second.join();
  EXPECT_EQ(run_queue(handle), (std::vector<int>{1, 2}));
  EXPECT_TRUE(run_queue(handle).empty());
}

TEST(AppHandle, AnUpdateBeforeAnyWindowWaitsAndWakingDoesNothingUntilAWakerIsSet) {
  auto handle = AppHandle::create();
  handle.update(push(1));
  handle.wake();
  EXPECT_TRUE(handle.has_pending());
  int wakes = 0;
  handle.set_waker([&] { ++wakes; });
  EXPECT_EQ(wakes, 1) << "installing the waker wakes once, for what already waits";
  handle.update(push(2));
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(run_queue(handle), (std::vector<int>{1, 2}));
}

TEST(AppHandle, TheLastWindowRequestWinsAndEitherClearsAPendingFileDialog) {
  auto handle = AppHandle::create();
  handle.set_file_dialog_pending();
  handle.focus_window();
  handle.close_window();
  auto requests = handle.take_requests();
  ASSERT_TRUE(requests.window);
  EXPECT_EQ(*requests.window, WindowRequest{CloseWindow{}});
  EXPECT_FALSE(requests.file_dialog);

  handle.set_file_dialog_pending();
  handle.focus_window();
  EXPECT_FALSE(handle.take_requests().file_dialog);
  EXPECT_FALSE(handle.take_requests().window) << "taking the requests leaves them at their start";
}

TEST(AppHandle, PendingCountsWindowWorkButNotFramesExitOrDockIcon) {
  struct Case {
    const char* name;
    std::function<void(const AppHandle&)> act;
    bool pending;
  };
  const Case cases[] = {
      {"frame", [](const AppHandle& h) { h.request_frame(); }, false},
      {"dock icon", [](const AppHandle& h) { h.set_dock_icon(false); }, false},
      {"quit", [](const AppHandle& h) { h.quit(); }, false},
      {"focus request", [](const AppHandle& h) { h.focus_window(); }, true},
      {"position", [](const AppHandle& h) { h.move_to({10, 20}); }, true},
      {"placement", [](const AppHandle& h) { h.place({}); }, true},
      {"bring forward", [](const AppHandle& h) { h.bring_forward(); }, true},
      {"file dialog", [](const AppHandle& h) { h.set_file_dialog_pending(); }, true},
      {"closure", [](const AppHandle& h) { h.update(push(1)); }, true},
  };
  for (const auto& c : cases) {
    auto handle = AppHandle::create();
    c.act(handle);
    EXPECT_EQ(handle.has_pending(), c.pending) << c.name;
  }
}

TEST(AppHandle, QuitSetsTheFlagAndTheExitRequestAndWakes) {
  auto handle = AppHandle::create();
  int wakes = 0;
  handle.set_waker([&] { ++wakes; });
  handle.quit();
  EXPECT_TRUE(handle.quit_requested());
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(handle.take_requests().exit);
  EXPECT_TRUE(handle.quit_requested()) << "the quit flag is never cleared";
}

TEST(AppHandle, TheWakerRunsWithNoLockHeld) {
  auto handle = AppHandle::create();
  bool inside = false;
  handle.set_waker([&] {
    // Would deadlock if the waker ran under the queue or wake lock.
    inside = true;
    (void)handle.has_pending();
  });
  handle.update(push(1));
  EXPECT_TRUE(inside);
}

TEST(WeakAppHandle, AnUpdateAfterTheAppIsGoneDoesNothingAndKeepsNothing) {
  auto kept = std::make_shared<int>(7);
  std::weak_ptr<int> watch = kept;
  WeakAppHandle weak;
  {
    auto handle = AppHandle::create();
    weak = handle.downgrade();
    weak.update(push(1));
    EXPECT_TRUE(handle.has_pending());
  }
  weak.update([kept = std::move(kept)](states::States&, el::tx::Tx&) { return false; });
  EXPECT_TRUE(watch.expired()) << "the closure and its data are dropped at once";
  EXPECT_FALSE(weak.upgrade());
}

TEST(AppHandleDeathTest, APoisonedQueueLockStops) {
  auto handle = AppHandle::create();
  try {
    auto guard = handle.shared().queue_lock.lock();
    throw std::runtime_error("failed while holding the queue");
  } catch (const std::runtime_error&) {
  }
  EXPECT_DEATH(handle.update(push(1)), "called `Result::unwrap\\(\\)` on an `Err` value");
}

TEST(CoalescedRefresh, AThousandWorkerEventsBetweenTwoTurnsQueueOneRefreshAndNoneWhileFastPolling) {
  auto handle = AppHandle::create();
  int steps = 0;
  CoalescedRefresh refresh([&] { ++steps; });
  refresh.notify();
  EXPECT_FALSE(handle.has_pending()) << "without a stored handle nothing is queued";
  refresh.store_handle(handle);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 250; ++i) refresh.notify();
    });
  }
  for (auto& w : workers) w.join();
  auto queue = handle.take_queue();
  EXPECT_EQ(queue.size(), 1u);
  auto state = SceneState::of(Counter{});
  el::tx::Tx tx;
  for (auto& closure : queue) closure(state.states(), tx);
  EXPECT_EQ(steps, 1);
  refresh.notify();
  EXPECT_EQ(handle.take_queue().size(), 1u) << "the refresh cleared its flag when it ran";

  CoalescedRefresh polling([&] { ++steps; });
  polling.store_handle(handle);
  polling.set_fast_poll(true);
  for (int i = 0; i < 1000; ++i) polling.notify();
  EXPECT_TRUE(handle.take_queue().empty());
}

}  // namespace
}  // namespace kivra::app
