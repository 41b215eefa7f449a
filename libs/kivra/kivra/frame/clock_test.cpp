#include "kivra/frame/clock.hpp"

#include <gtest/gtest.h>

namespace kivra::frame::clock {
namespace {

using std::chrono::milliseconds;

TEST(FrameClock, StepsAreCappedSplitAndNeverNegative) {
  const FrameClock::Instant t0{std::chrono::seconds(100)};
  struct Case {
    const char* name;
    milliseconds after;
    bool live;
    double surplus;
    double base;
  };
  const Case cases[] = {
      {"a long live gap is capped at 0.25 s", milliseconds(400), true, 0.25 - 1.0 / 120.0, 1.0 / 120.0},
      {"not live: the nominal step", milliseconds(400), false, 0.0, 1.0 / 120.0},
      {"a short live gap is all base", milliseconds(5), true, 0.0, 0.005},
      {"an earlier instant gives nothing", milliseconds(-20), true, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    FrameClock clock(t0);
    const auto [surplus, base] = clock.step(t0 + c.after, c.live);
    EXPECT_NEAR(surplus, c.surplus, 1e-9) << c.name;
    EXPECT_NEAR(base, c.base, 1e-9) << c.name;
    EXPECT_EQ(clock.last(), std::max(t0, t0 + c.after)) << c.name;
  }
}

TEST(FrameClock, HoldAbsorbsTimeAndNeverMovesBack) {
  const FrameClock::Instant t0{std::chrono::seconds(100)};
  FrameClock clock(t0);
  clock.hold(t0 + milliseconds(300));
  clock.hold(t0 + milliseconds(100));
  EXPECT_EQ(clock.last(), t0 + milliseconds(300));
  const auto [surplus, base] = clock.step(t0 + milliseconds(304), true);
  EXPECT_NEAR(surplus + base, 0.004, 1e-9) << "the held time is not replayed";
}

}  // namespace
}  // namespace kivra::frame::clock
