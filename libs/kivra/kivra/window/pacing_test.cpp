#include "kivra/window/pacing.hpp"
#include "kivra/testing/runtime_access.hpp"

#include <gtest/gtest.h>

namespace kivra::window::pacing {
namespace {

struct Blank {};

runtime::Runtime<app::SceneState> runtime_at(std::optional<Instant> origin) {
  runtime::Runtime r(app::SceneState::of(Blank{}));
  r.set_clock_origin(origin);
  return r;
}

TEST(PacedWake, AWakeSoonAfterTheLastStepIsDeferredToOneFrameAfterIt) {
  const Instant origin = std::chrono::steady_clock::now();
  const auto step = std::chrono::milliseconds(500);  // the runtime's time at its last step
  struct Case {
    const char* name;
    std::optional<double> wake;
    std::optional<double> motion;
    std::optional<Instant> expected;
    std::optional<double> loop = std::nullopt;  // a loop's start, from paint
  };
  const Case cases[] = {
      {"1 ms after the step: one frame after it", 0.501, std::nullopt, origin + step + kFrame},
      {"motion waits 1 ms: the same", std::nullopt, 0.501, origin + step + kFrame},
      {"later than a frame: as asked", 0.6, std::nullopt, origin + std::chrono::milliseconds(600)},
      {"the earlier of timer and motion", 0.9, 0.7, origin + std::chrono::milliseconds(700)},
      {"nothing pending: none", std::nullopt, std::nullopt, std::nullopt},
      {"a loop's start before the timer", 0.9, std::nullopt, origin + std::chrono::milliseconds(800), 0.8},
      {"a loop's start alone", std::nullopt, std::nullopt, origin + std::chrono::milliseconds(650), 0.65},
  };
  for (const auto& c : cases) {
    auto r = runtime_at(origin);
    test_access(r).clock().time_override = 0.5;
    std::vector<std::chrono::nanoseconds> wakes;
    if (c.wake) wakes.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(*c.wake)));
    r.schedule_wakes(wakes, 0);
    test_access(r).clock().motion_wait = c.motion;
    test_access(r).clock().next_wake = c.loop;
    const auto got = paced_wake(r);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_LE(std::chrono::abs(*got - *c.expected), std::chrono::microseconds(1)) << c.name;
    }
  }
}

// A wake that fell due long after the runtime's last turn is due at once, whatever the clock
// says now: paced from the clock it would move a frame on at every look and never be served.
TEST(PacedWake, AWakeThatFellDueWhileTheLoopSleptIsDueAtOnce) {
  const Instant origin = std::chrono::steady_clock::now() - std::chrono::seconds(20);
  auto r = runtime_at(origin);
  test_access(r).clock().now = 2.5;  // the last turn, 17.5 s ago
  std::vector<std::chrono::nanoseconds> wakes{std::chrono::milliseconds(400)};
  r.schedule_wakes(wakes, 2.5);
  const auto got = paced_wake(r);
  ASSERT_TRUE(got);
  EXPECT_LE(std::chrono::abs(*got - (origin + std::chrono::milliseconds(2900))), std::chrono::microseconds(1));
  EXPECT_LT(*got, std::chrono::steady_clock::now()) << "due, so the loop serves it";
}

TEST(PacedWake, ARuntimeWithoutAClockOriginHasNoWake) {
  auto r = runtime_at(std::nullopt);
  test_access(r).clock().motion_wait = 0.1;
  EXPECT_FALSE(next_wake(r));
  EXPECT_FALSE(paced_wake(r));
  auto negative = runtime_at(std::chrono::steady_clock::now());
  test_access(negative).clock().motion_wait = -1.0;
  EXPECT_FALSE(next_wake(negative)) << "a negative time is no wake";
}

}  // namespace
}  // namespace kivra::window::pacing
