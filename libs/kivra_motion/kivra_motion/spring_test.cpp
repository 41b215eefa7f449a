#include "kivra_motion/spring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kivra_motion/easing.hpp"
#include "kivra_motion/layer.hpp"
#include "kivra_motion/math.hpp"

namespace kivra_motion::spring {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Spring, ABouncySpringOvershootsAndComesBack) {
  const Spring s = Spring::new_(0.3F, 0.2F);
  EXPECT_EQ(s.sample(0.0F, 0.0F, 1.0F, 0.0F).first, 0.0F);
  float peak = 0.0F;
  for (int i = 0; i <= 48; ++i) peak = std::max(peak, s.sample(0.0F, 0.0F, 1.0F, 0.45F * i / 48.0F).first);
  EXPECT_GT(peak, 1.0F);
  EXPECT_NEAR(s.sample(0.0F, 0.0F, 1.0F, 0.45F).first, 1.0F, 0.02F);
  // The table built from it ends exactly on (1, 1) and starts at rest.
  const auto table = easing::spring_table();
  ASSERT_EQ(table.size(), 49U);
  EXPECT_EQ(table[0].y, 0.0F);
  EXPECT_EQ(table[48].x, 1.0F);
  EXPECT_EQ(table[48].y, 1.0F);
}

TEST(Spring, TheBounceChoosesTheRegime) {
  struct Row {
    const char* name;
    float bounce;
    std::uint8_t kind;
  } rows[] = {
      {"zero is critical", 0.0F, 2},
      {"negative is over-damped", -0.5F, 3},
      {"almost one is under-damped", 0.99999F, 1},
      {"inside the critical band", 0.00005F, 2},
      {"positive is under-damped", 0.3F, 1},
  };
  for (const Row& row : rows) {
    const auto seg = Spring::new_(0.4F, row.bounce).segment(0.0, 1.0F, 0.0F, 0.001F, 0.01F);
    EXPECT_EQ(seg.kind, row.kind) << row.name;
  }
  // Bounce -0.5 is damping ratio 2: the roots are -w(2 -+ sqrt 3).
  const auto over = Spring::new_(1.0F, -0.5F).segment(0.0, 1.0F, 0.0F, 0.001F, 0.01F);
  EXPECT_NEAR(over.c[2], -6.2831855F * (2.0F - std::sqrt(3.0F)), 1e-4F);
  EXPECT_NEAR(over.c[3], -6.2831855F * (2.0F + std::sqrt(3.0F)), 1e-4F);
}

TEST(Spring, SamplingAtTheEndsOfTime) {
  for (float bounce : {0.3F, 0.0F, -0.5F}) {
    const Spring s = Spring::new_(0.5F, bounce);
    EXPECT_EQ(s.sample(3.0F, 2.0F, 7.0F, kInf), std::make_pair(7.0F, 0.0F)) << bounce;
    // Before the start (or at a NaN time) the start state, within the coefficients' rounding.
    for (float t : {-1.0F, std::nanf("")}) {
      const auto [x, v] = s.sample(3.0F, 2.0F, 7.0F, t);
      EXPECT_FLOAT_EQ(x, 3.0F) << bounce;
      EXPECT_NEAR(v, 2.0F, 1e-4F) << bounce;
    }
  }
  const auto rest = Spring::new_(0.5F, 0.0F).sample(-0.0F, 0.0F, -0.0F, 1.0F);
  EXPECT_EQ(rest.first, 0.0F);
  EXPECT_FALSE(std::signbit(rest.first)) << "a resting target of -0 comes back as +0";
  EXPECT_EQ(rest.second, 0.0F);
}

TEST(Spring, SettlingDuration) {
  const Spring s = Spring::new_(0.4F, 0.0F);
  EXPECT_EQ(s.settling_duration_from(1.0001F, 0.0F, 1.0F, 0.001F), 0.0F);
  EXPECT_EQ(s.settling_duration_from(1.0F, 0.0F, 1.0F, 0.001F), 0.0F);
  EXPECT_EQ(Spring::new_(9999.0F, 0.0F).settling_duration_from(0.0F, 0.0F, 100.0F, 0.001F), 120.0F);
  for (float bounce : {0.3F, 0.0F, -0.5F}) {
    const Spring b = Spring::new_(0.4F, bounce);
    const float d = b.settling_duration_from(0.0F, 0.0F, 100.0F, 0.01F);
    EXPECT_GT(d, 0.0F) << bounce;
    EXPECT_LT(d, 5.0F) << bounce;
    // From the settle time on the motion stays within its thresholds.
    for (float t = d; t < d + 2.0F; t += 0.01F) {
      const auto [x, v] = b.sample(0.0F, 0.0F, 100.0F, t);
      ASSERT_LE(std::fabs(x - 100.0F), 0.0101F) << bounce << " at " << t;
      ASSERT_LE(std::fabs(v), 0.101F) << bounce << " at " << t;
    }
  }
}

TEST(Spring, FastExponential) {
  EXPECT_EQ(math::exp(-88.0F), 0.0F);
  EXPECT_EQ(math::exp(89.0F), kInf);
  EXPECT_EQ(math::exp(0.0F), 1.0F);
  EXPECT_TRUE(std::isnan(math::exp(std::nanf(""))));
  for (float x = -87.0F; x <= 88.0F; x += 0.173F) {
    ASSERT_NEAR(math::exp(x) / std::exp(x), 1.0F, 4e-7F) << x;
  }
}

TEST(SpringDeathTest, InvalidSpringsStop) {
  EXPECT_DEATH(Spring::new_(0.0F, 0.0F), "spring duration must be positive seconds");
  EXPECT_DEATH(Spring::new_(10000.0F, 0.0F), "spring duration must be positive seconds");
  EXPECT_DEATH(Spring::new_(std::nanf(""), 2.0F), "spring duration must be positive seconds");
  EXPECT_DEATH(Spring::new_(1.0F, 1.0F), "spring bounce must be in \\(-1, 1\\)");
  EXPECT_DEATH(Spring::new_(1.0F, -1.0F), "spring bounce must be in \\(-1, 1\\)");
  EXPECT_DEATH(Spring::new_(1.0F, 0.0F).with_duration(-1.0F), "spring duration must be positive seconds");
  EXPECT_DEATH(Spring::new_(1.0F, 0.0F).settling_duration_from(0.0F, 0.0F, 1.0F, 0.0F),
               "assertion failed: epsilon.is_finite\\(\\) && epsilon > 0.0");
  EXPECT_EQ(Spring::new_(9999.9F, 0.0F).duration, 9999.9F);
}

}  // namespace
}  // namespace kivra_motion::spring
