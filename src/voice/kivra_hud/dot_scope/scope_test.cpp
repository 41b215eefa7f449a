#include "kivra_hud/dot_scope/scope.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kivra_hud/hud.hpp"

namespace tavrin::kivra_hud::dot_scope {
namespace {

using std::chrono::milliseconds;
using K = HudUpdate::Kind;

Hud recording(bool auto_level, float level_db) {
  Tuning t;
  t.auto_level = auto_level;
  Hud hud = Hud::fresh(t, Instant{});
  hud.apply(HudUpdate{K::recording_started}, Instant{}, false);
  hud.level_db = level_db;
  return hud;
}

TEST(DotScope, FrameIntervalsAreClampedToWholeSubSteps) {
  const struct {
    float interval;
    std::uint64_t steps;
  } cases[] = {{0.2f, 12}, {0.001f, 1}, {1.0f / 60, 4}, {NAN, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    Hud hud = recording(true, -30);
    (void)hud.scope.step(hud, Instant{}, false, c.interval);
    EXPECT_EQ(hud.scope.steps, c.steps);
  }
}

TEST(DotScope, AFreshScopeStartsSmallAndStillAndStopsAnimating) {
  Hud hud = Hud::fresh(Tuning{}, Instant{});
  const Scope& s = hud.scope;
  EXPECT_EQ(s.opacity.value, 0);
  EXPECT_EQ(s.width.value, 30);
  EXPECT_FLOAT_EQ(s.scale.value, 0.9f);
  EXPECT_EQ(s.softness.value, 3);
  const DotFrame f = hud.scope.step(hud, Instant{}, false, 1.0f / 60);
  EXPECT_FALSE(hud.animating);
  EXPECT_EQ(f.dots.size(), 43u);
}

TEST(DotScope, TheSyntheticVoiceRestsBetweenPhrases) {
  EXPECT_FLOAT_EQ(synthetic_voice_db(2.0f), -56.88f);
  for (float phase = 0; phase < 5; phase += 0.05f) {
    const float db = synthetic_voice_db(phase);
    EXPECT_GE(db, -58.0f);
    EXPECT_LE(db, -30.0f);
  }
}

TEST(DotScope, WithoutAutoLevelTheLevelMapsOntoFortyToTenDecibelsBelowFull) {
  const struct {
    float db;
    float drive;
  } cases[] = {{-40, 0}, {-10, 1}, {-25, 0.5f}, {-120, 0}, {0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    Hud hud = recording(false, c.db);
    (void)hud.scope.step(hud, Instant{}, false, 1.0f / 240);
    EXPECT_NEAR(hud.scope.normalized, c.drive, 1e-5);
  }
}

TEST(DotScope, TwoColumnsBothReadTheLongestDelay) {
  // Two columns lie below the table's range: set past the sanitiser.
  Hud hud = Hud::fresh(Tuning{}, Instant{});
  hud.scope.tuning.columns = 2;
  resize_history(hud.scope);
  hud.apply(HudUpdate{K::recording_started}, Instant{}, false);
  hud.scope.tuning.columns = 2;
  resize_history(hud.scope);
  hud.level_db = -10;
  Instant now{};
  for (int i = 0; i < 120; ++i) {
    now += milliseconds(16);
    (void)hud.scope.step(hud, now, false, 0.016f);
  }
  ASSERT_EQ(hud.scope.columns, 2u);
  for (float h : hud.scope.heights) {
    EXPECT_GT(h, 0);
    EXPECT_LE(h, 1);
  }
}

TEST(DotScope, ReduceMotionSnapsTheCapsuleAndOnlyFades) {
  Tuning t;
  Hud hud = Hud::fresh(t, Instant{});
  hud.apply(HudUpdate{K::recording_started}, Instant{}, true);
  EXPECT_EQ(hud.scope.width.value, t.width);
  Instant now{};
  DotFrame f;
  float opacity_at_160ms = 0;
  for (int i = 1; i <= 60; ++i) {
    now += milliseconds(16);
    f = hud.scope.step(hud, now, true, 0.016f);
    if (i == 10) opacity_at_160ms = f.opacity;
  }
  EXPECT_EQ(f.clock, 0);
  EXPECT_EQ(f.width, t.width);
  EXPECT_EQ(f.scale, 1);
  EXPECT_GT(opacity_at_160ms, 0.9f) << "a critically damped 0.16 s response is nearly there";
  EXPECT_NEAR(f.opacity, 1, 1e-3);
  const auto phase = hud.scope.phases_a;
  (void)hud.scope.step(hud, now + milliseconds(16), true, 0.016f);
  EXPECT_EQ(hud.scope.phases_a, phase) << "the braid does not travel";
}

TEST(DotScope, TheFailedLookKeepsTheCapsulesWidth) {
  Hud hud = Hud::fresh(Tuning{}, Instant{});
  hud.apply(HudUpdate{K::recording_started}, Instant{}, false);
  hud.apply(HudUpdate::job(K::job_queued, 1), Instant{}, false);
  Instant now{};
  for (int i = 0; i < 30; ++i) {
    now += milliseconds(16);
    (void)hud.scope.step(hud, now, false, 0.016f);
  }
  EXPECT_EQ(hud.scope.width.target, 76) << "the processing width";
  hud.apply(HudUpdate::job(K::job_failed, 1), now, false);
  for (int i = 0; i < 30; ++i) {
    now += milliseconds(16);
    (void)hud.scope.step(hud, now, false, 0.016f);
  }
  EXPECT_EQ(hud.scope.look, 3);
  EXPECT_GT(hud.scope.fail.value, 0.5f);
  EXPECT_EQ(hud.scope.width.target, 76) << "not the recording width";
}

TEST(DotScope, DotsPackHeightLowAndEnergyHigh) {
  Hud hud = recording(true, -20);
  Instant now{};
  DotFrame f;
  for (int i = 0; i < 60; ++i) {
    now += milliseconds(16);
    f = hud.scope.step(hud, now, false, 0.016f);
  }
  ASSERT_EQ(f.dots.size(), hud.scope.pairs.size());
  for (std::size_t i = 0; i < f.dots.size(); ++i) {
    EXPECT_EQ(f.dots[i] & 0xffff, std::lround(hud.scope.pairs[i][0] * 65535));
    EXPECT_EQ(f.dots[i] >> 16, std::lround(hud.scope.pairs[i][1] * 65535));
  }
  EXPECT_TRUE(hud.animating);
  EXPECT_GT(f.opacity, 0.5f);
}

}  // namespace
}  // namespace tavrin::kivra_hud::dot_scope
