#include "kivra/input/time.hpp"

#include <gtest/gtest.h>

namespace kivra::input::time {
namespace {

TEST(InputTime, ANativeStampBecomesAnInstantWhenItsAgeIsFiniteAndPositive) {
  const Instant now = std::chrono::steady_clock::now();
  struct Case {
    const char* name;
    double uptime;
    double stamp;
    Instant expected;
  };
  const Case cases[] = {
      {"20 ms old", 100.0, 99.98, now - std::chrono::milliseconds(20)},
      {"from the future: now", 100.0, 100.5, now},
      {"the same instant: now", 100.0, 100.0, now},
      {"not a number: now", 100.0, std::nan(""), now},
  };
  for (const auto& c : cases) {
    EXPECT_LE(std::chrono::abs(event_instant(now, c.uptime, c.stamp) - c.expected), std::chrono::microseconds(1))
        << c.name;
  }
}

TEST(InputTime, AScopeInstallsTheTimeAndHandsBackThePreviousOne) {
  const Instant t = std::chrono::steady_clock::now();
  EXPECT_FALSE(current());
  const auto previous = scope(t);
  EXPECT_FALSE(previous);
  EXPECT_EQ(current(), t);
  scope(previous);
  EXPECT_FALSE(current());
}

}  // namespace
}  // namespace kivra::input::time
