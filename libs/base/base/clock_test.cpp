#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/channel.hpp"

using namespace std::chrono_literals;

namespace {

// Waits on the real clock, generously, for something another thread does.
template <class F>
bool within_30s(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ManualClock, StandsStillUntilAdvanced) {
  base::ManualClock clock;
  const auto start = clock.now();
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(clock.now(), start);
  clock.advance(1500ms);
  EXPECT_EQ(clock.now() - start, 1500ms);
}

TEST(ManualClock, AdvancingWakesOnlyTheSleepersWhoseDeadlinePassed) {
  base::ManualClock clock;
  const auto start = clock.now();
  std::atomic<int> woken_short{0}, woken_long{0};
  std::jthread short_sleeper([&] {
    clock.sleep_until(start + 1s);
    woken_short = 1;
  });
  std::jthread long_sleeper([&] {
    clock.sleep_for(3s);
    woken_long = 1;
  });
  ASSERT_TRUE(clock.wait_for_waiters(2));

  clock.advance(999ms);
  clock.advance(1ms);
  ASSERT_TRUE(within_30s([&] { return woken_short == 1; }));
  EXPECT_EQ(woken_long, 0);
  EXPECT_EQ(clock.waiters(), 1u);

  clock.advance(2s);
  ASSERT_TRUE(within_30s([&] { return woken_long == 1; }));
  EXPECT_EQ(clock.waiters(), 0u);
}

TEST(ManualClock, AConditionMetBeforeTheDeadlineEndsTheWait) {
  base::ManualClock clock;
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  std::atomic<int> answer{-1};
  std::jthread waiter([&] {
    std::unique_lock lock(mutex);
    answer = clock.wait_for(lock, cv, 10s, [&] { return ready; }) ? 1 : 0;
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(9s);  // not yet
  {
    std::lock_guard lock(mutex);
    ready = true;
  }
  cv.notify_all();
  ASSERT_TRUE(within_30s([&] { return answer != -1; }));
  EXPECT_EQ(answer, 1);

  // And one never met ends at the deadline with false.
  std::jthread timing_out([&] {
    std::unique_lock lock(mutex);
    answer = clock.wait_for(lock, cv, 5s, [] { return false; }) ? 1 : 0;
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  answer = -1;
  clock.advance(5s);
  ASSERT_TRUE(within_30s([&] { return answer != -1; }));
  EXPECT_EQ(answer, 0);
}

TEST(ManualClock, EveryAdvanceWakesEveryWaiterDue) {
  // Round after round, each waiter sleeps 1 ms of the clock and the test advances it once: a
  // wake-up lost between a waiter's look at the clock and its wait would leave it asleep.
  base::ManualClock clock;
  constexpr int kWaiters = 4;
  constexpr int kRounds = 50;
  std::atomic<int> woken{0};
  std::vector<std::jthread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        clock.sleep_for(1ms);
        ++woken;
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(clock.wait_for_waiters(kWaiters)) << "round " << round;
    clock.advance(1ms);
    ASSERT_TRUE(within_30s([&] { return woken == kWaiters * (round + 1); })) << "round " << round;
  }
}

TEST(ManualClock, ChannelTimeoutsFollowTheClock) {
  base::ManualClock clock;
  auto [tx, rx] = base::channel<int>(1);
  std::atomic<int> outcome{0};  // 1 value, 2 timeout
  std::jthread receiver([&, rx = std::move(rx)]() mutable {
    auto got = rx.recv_timeout(2s, clock);
    outcome = got ? 1 : 2;
    got = rx.recv_timeout(2s, clock);
    outcome = got ? 3 : 4;
  });
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(2s);
  ASSERT_TRUE(within_30s([&] { return outcome == 2; }));

  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(1s);
  ASSERT_TRUE(tx.send(7));
  ASSERT_TRUE(within_30s([&] { return outcome == 3; }));
}

TEST(SteadyClock, SleepsForReal) {
  const base::Clock& clock = base::steady_clock();
  const auto start = std::chrono::steady_clock::now();
  clock.sleep_for(5ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);
  EXPECT_GE(clock.now(), start);
}

}  // namespace
