#include "kivra_motion/easing.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace kivra_motion::easing {
namespace {

TEST(Easing, CubicBezier) {
  const CubicBezier ease{0.42F, 0.0F, 0.58F, 1.0F};
  EXPECT_NEAR(ease.eval_with_slope(0.5F).first, 0.5F, 1e-6F);
  EXPECT_EQ(ease.eval_with_slope(0.0F), std::make_pair(0.0F, 0.0F));
  EXPECT_EQ(ease.eval_with_slope(1.0F), std::make_pair(1.0F, 0.0F));
  EXPECT_EQ(ease.eval_with_slope(-2.0F), std::make_pair(0.0F, 0.0F));
  // With x1 = 0 the curve leaves the origin vertically unless y1 is 0 too.
  EXPECT_EQ((CubicBezier{0.0F, 0.5F, 0.5F, 1.0F}.eval_with_slope(0.0F).second), 1000.0F);
  EXPECT_EQ((CubicBezier{0.0F, 0.0F, 0.5F, 1.0F}.eval_with_slope(-1.0F).second), 0.0F);
  // X' vanishes at t = 0.5 inside the interval: Newton gives up there and bisection finds y.
  const CubicBezier flat{1.0F, 0.0F, 0.0F, 1.0F};
  for (float x : {0.2F, 0.5F, 0.8F}) {
    const float y = flat.eval_with_slope(x).first;
    // Solve X(t) = x here by plain bisection and check that (x, y) lies on the curve.
    float lo = 0.0F, hi = 1.0F;
    for (int i = 0; i < 60; ++i) {
      const float t = (lo + hi) / 2;
      const float xt = 3 * t * (1 - t) * (1 - t) + t * t * t;
      (xt < x ? lo : hi) = t;
    }
    const float t = lo;
    // Near t = 0.5 the curve is vertical in y over x, so a hair in x is a few thousandths in y.
    EXPECT_NEAR(y, 3 * t * t * (1 - t) + t * t * t, 5e-3F) << x;
  }
}

TEST(Easing, Steps) {
  struct Row {
    const char* name;
    std::uint16_t count;
    StepPosition position;
    float p;
    float value;
  } rows[] = {
      {"jump end midway", 4, StepPosition::JumpEnd, 0.5F, 0.5F},
      {"jump start midway", 4, StepPosition::JumpStart, 0.5F, 0.75F},
      {"jump none midway", 4, StepPosition::JumpNone, 0.5F, 2.0F / 3.0F},
      {"jump both midway", 4, StepPosition::JumpBoth, 0.5F, 0.6F},
      {"jump start at zero", 4, StepPosition::JumpStart, 0.0F, 0.25F},
      {"jump end at zero", 4, StepPosition::JumpEnd, 0.0F, 0.0F},
      {"jump start at one", 4, StepPosition::JumpStart, 1.0F, 1.0F},
      {"jump end at one", 4, StepPosition::JumpEnd, 1.0F, 1.0F},
      {"jump none at one", 4, StepPosition::JumpNone, 1.0F, 1.0F},
      {"jump both at one", 4, StepPosition::JumpBoth, 1.0F, 1.0F},
      {"count zero acts as one", 0, StepPosition::JumpEnd, 0.5F, 0.0F},
      {"count zero jump start", 0, StepPosition::JumpStart, 0.5F, 1.0F},
      {"NaN counts as zero", 4, StepPosition::JumpBoth, std::nanf(""), 0.2F},
  };
  for (const Row& row : rows) EXPECT_FLOAT_EQ(steps(row.count, row.position, row.p), row.value) << row.name;
  EXPECT_EQ(eval(Steps{StepPosition::JumpEnd, 4}, 0.6F), std::make_pair(0.5F, 0.0F));
}

TEST(Easing, Piecewise) {
  constexpr std::array<Point, 2> line{{{0, 0}, {1, 2}}};
  EXPECT_EQ(piecewise(line, 0.25F), std::make_pair(0.5F, 2.0F));
  EXPECT_EQ(piecewise(line, 2.0F), std::make_pair(2.0F, 2.0F));
  EXPECT_EQ(piecewise(line, -1.0F), std::make_pair(0.0F, 2.0F));
  EXPECT_TRUE(std::isnan(piecewise(line, std::nanf("")).first));
  constexpr std::array<Point, 3> jump{{{0, 0}, {0.5F, 1}, {0.5F, 3}}};
  EXPECT_EQ(piecewise(jump, 0.5F), std::make_pair(3.0F, 0.0F));
  EXPECT_EQ(piecewise({}, 0.3F), std::make_pair(0.3F, 1.0F));
  EXPECT_EQ(piecewise(std::span(line).first(1), 0.3F), std::make_pair(0.0F, 0.0F));
  constexpr std::array<Point, 1> nan_point{{{std::numeric_limits<float>::quiet_NaN(), 0}}};
  EXPECT_FALSE(Piecewise{nan_point} == Piecewise{nan_point}) << "a NaN table never equals itself";
  EXPECT_TRUE(Piecewise{line} == Piecewise{line});
  EXPECT_FALSE((Easing{Steps{StepPosition::JumpEnd, 4}} == Easing{Steps{StepPosition::JumpStart, 4}}));
}

TEST(EasingDeathTest, APiecewiseTableRunningBackwardsStops) {
  constexpr std::array<Point, 2> back{{{1, 0}, {0, 1}}};
  EXPECT_DEATH(piecewise(back, 0.5F), "min > max, or either was NaN. min = 1.0, max = 0.0");
}

}  // namespace
}  // namespace kivra_motion::easing
