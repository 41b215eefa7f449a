#include "kivra/runtime/motion/timer_wake.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kivra/runtime/trace/event_log.hpp"

namespace kivra::runtime {
namespace {

TEST(EventLog, KeepsAtMost512LinesDroppingTheOlderHalf) {
  struct Case {
    int pushes;
    std::size_t lines;
    const char* first;
  };
  const Case cases[] = {{511, 511, "line 1"}, {512, 512, "line 1"}, {513, 257, "line 257"}};
  for (const Case& c : cases) {
    std::vector<std::string> log;
    for (int i = 1; i <= c.pushes; ++i) event_log::push(log, "line " + std::to_string(i));
    EXPECT_EQ(log.size(), c.lines) << c.pushes;
    EXPECT_EQ(log.front(), c.first) << c.pushes;
    EXPECT_EQ(log.back(), "line " + std::to_string(c.pushes));
  }
}

TEST(WakeList, SortedUnderTheTotalOrderWithoutEqualEntries) {
  std::vector<double> wakes;
  std::vector<el::tx::Duration> delays{{1, 500000000}, {0, 0}, {1, 500000000}};
  timer_wake::schedule_wakes(wakes, delays, 2.0);
  EXPECT_EQ(wakes, (std::vector<double>{2.0, 3.5})) << "a zero delay inserts now; equal times once";
  EXPECT_TRUE(delays.empty()) << "the delays are consumed";
  std::vector<el::tx::Duration> again{{1, 500000000}};
  timer_wake::schedule_wakes(wakes, again, 2.0);
  EXPECT_EQ(wakes.size(), 2U) << "a second transaction's equal time is not added";

  std::vector<double> zeros;
  timer_wake::insert_wake(zeros, 0.0);
  timer_wake::insert_wake(zeros, -0.0);
  ASSERT_EQ(zeros.size(), 2U);
  EXPECT_TRUE(std::signbit(zeros[0])) << "-0 sorts before +0";
  EXPECT_FALSE(std::signbit(zeros[1]));
  EXPECT_TRUE(timer_wake::total_less(-1.0, -0.0));
  EXPECT_TRUE(timer_wake::total_less(-2.0, -1.0));
}

TEST(TimerWake, AFramePolledBeforeItsWakeIsEarlyAndDisarms) {
  struct Case {
    bool armed;
    bool due;
    bool early;
  };
  const Case cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    timer_wake::TimerWake wake{c.armed, 1.25, 0, 0.0};
    EXPECT_EQ(wake.frame_polled(c.due), c.early);
    EXPECT_FALSE(wake.armed);
    EXPECT_EQ(wake.early, c.early ? 1U : 0U);
    EXPECT_EQ(wake.polled_deadline, 1.25);
  }
}

}  // namespace
}  // namespace kivra::runtime
