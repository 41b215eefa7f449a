#include "kivra/growth/grow_track.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kivra::growth {
namespace {

// A track at rest at `from` that has just been told its content is `to` high.
GrowTrack moving(float from, float to) {
  GrowTrack t = GrowTrack::at(from, 0.0F, false, false);
  t.retarget(to);
  return t;
}

TEST(GrowTrack, TheSpeedLimitedSpringRampsUpAndKeepsToItsCaps) {
  for (const bool limited : {false, true}) {
    GrowTrack t = moving(0.0F, 1000.0F);
    const Params p;
    float fastest = 0.0F;
    float before = 0.0F;
    for (int k = 0; k < 240 * 10 && !t.at_rest(); ++k) {
      const float gap = t.target - t.current;
      t.step(p, limited);
      const float speed = std::fabs(t.velocity);
      if (k == 0) EXPECT_LE(speed, 112.5F + 1e-3F) << "the first step";
      // Within 240 points of the goal nothing speeds up past 690; a faster track only slows.
      if (gap <= 240.0F && speed > 690.0F + 1e-3F) EXPECT_LT(speed, before) << "at " << gap;
      if (limited) EXPECT_LE(speed, 450.0F + 1e-3F);
      fastest = std::max(fastest, speed);
      before = speed;
    }
    EXPECT_LE(fastest, 960.0F + 1e-3F);
    EXPECT_GT(fastest, limited ? 400.0F : 690.0F) << "it does speed up";
    EXPECT_TRUE(t.at_rest()) << "arrives";
    EXPECT_EQ(t.current, 1000.0F);
  }
}

TEST(GrowTrack, SmallStreamedGrowthIsCappedBySmallSpeed) {
  GrowTrack t = moving(100.0F, 110.0F);
  t.streaming = true;  // streaming without having streamed: the spring, not the follower, moves it
  Params p;
  p.small_speed = 0.5F;
  float fastest = 0.0F;
  for (int k = 0; k < 240; ++k) {
    t.step(p, false);
    fastest = std::max(fastest, std::fabs(t.velocity));
  }
  EXPECT_LE(fastest, 90.0F * 0.5F + 1e-3F);
  EXPECT_GT(fastest, 20.0F);
}

TEST(GrowTrack, AnOwnSpringAnimatesUpToItsLimitAndJumpsBeyondIt) {
  const OwnSpring own{0, 0.0F, 0.3F, 0.0F, 200.0F};
  GrowTrack up = GrowTrack::at(100.0F, 0.0F, false, false);
  up.set_kind(false, false, own);
  up.retarget(500.0F);
  EXPECT_TRUE(up.holding);
  EXPECT_EQ(up.hold_goal, 200.0F);
  int jumps = 0;
  for (int k = 0; k < 2400 && !up.at_rest(); ++k) {
    const float before = up.current;
    up.step(Params{}, false);
    EXPECT_TRUE(up.current <= 200.0F || up.current == 500.0F) << up.current;
    if (up.current - before > 100.0F) {
      ++jumps;
      EXPECT_GT(before, 199.0F) << "jumps only within a point of the limit";
    }
  }
  EXPECT_EQ(jumps, 1);
  EXPECT_EQ(up.current, 500.0F);

  GrowTrack down = GrowTrack::at(500.0F, 0.0F, false, false);
  down.set_kind(false, false, own);
  down.retarget(100.0F);
  EXPECT_EQ(down.current, 200.0F) << "down to the limit at once";
  down.step(Params{}, false);
  EXPECT_LT(down.current, 200.0F);
  EXPECT_GT(down.current, 100.0F) << "and animates from there";
}

TEST(GrowTrack, HidingAboveKeepsTheBottomAndRidingUpStopsAtTheTarget) {
  struct Case {
    float amount;
    float hidden;
  };
  for (const Case c : {Case{50.0F, 50.0F}, Case{500.0F, 100.0F}, Case{-5.0F, 0.0F}}) {
    GrowTrack t = moving(300.0F, 200.0F);
    const float bottom = t.current + t.lift();
    t.hide_above(c.amount);
    EXPECT_FLOAT_EQ(300.0F - t.current, c.hidden) << c.amount;
    EXPECT_GE(t.current, t.target);
    EXPECT_FLOAT_EQ(t.current + t.lift(), bottom) << c.amount;
  }
  GrowTrack t = moving(100.0F, 200.0F);
  t.ride_up(500.0F);
  EXPECT_TRUE(t.holding);
  EXPECT_EQ(t.hold_goal, 200.0F) << "no further than the target";
  t.current = t.hold_goal;
  EXPECT_EQ(t.lift(), 0.0F) << "nothing lifted at the end";
}

TEST(GrowTrack, TheEdgeBandRisesInStepsAndGoesNearTheTarget) {
  for (const bool own : {false, true}) {
    GrowTrack t = GrowTrack::at(0.0F, 0.0F, false, false);
    if (own) t.set_kind(false, false, OwnSpring{0, 0.0F, 0.4F, 0.0F, std::numeric_limits<float>::infinity()});
    t.retarget(400.0F);
    float before = t.edge;
    float widest = 0.0F;
    for (int k = 0; k < 240 * 5 && !t.at_rest(); ++k) {
      t.step(Params{}, false);
      EXPECT_LE(t.edge - before, own ? 2.5000002F + 1e-5F : 1.2500001F + 1e-5F);
      if (own && t.target - t.current <= 0.25F) EXPECT_EQ(t.edge, 0.0F) << "no band once less than 0.25 remains";
      widest = std::max(widest, t.edge);
      before = t.edge;
    }
    EXPECT_EQ(widest, Params{}.edge_max) << own;
    EXPECT_TRUE(t.at_rest());
  }
  GrowTrack near = moving(0.0F, 0.2F);
  near.edge = 3.0F;
  near.set_kind(false, false, OwnSpring{0, 0.0F, 0.4F, 0.0F, std::numeric_limits<float>::infinity()});
  near.step(Params{}, false);
  EXPECT_EQ(near.edge, 0.0F) << "less than 0.25 left";
}

TEST(GrowTrack, TheStreamFollowersStiffness) {
  EXPECT_FLOAT_EQ(stream_omega(0.0F, 0.2F), 18.0F);
  EXPECT_FLOAT_EQ(stream_omega(0.0F, 0.0F), 2.5F);
  EXPECT_FLOAT_EQ(stream_omega(10.0F, 0.0F), 2.5F);
  EXPECT_FLOAT_EQ(stream_omega(20.0F, 0.0F), 5.0F);
  EXPECT_FLOAT_EQ(stream_omega(400.0F, 0.0F), 40.0F);
}

TEST(GrowTrack, ATinyRetargetIsIgnoredAndARealOneClearsTheFoldShare) {
  GrowTrack t = GrowTrack::at(100.0F, 0.0F, false, false);
  t.fold_share = 0.5F;
  t.retarget(100.0001F);
  EXPECT_EQ(t.target, 100.0F);
  EXPECT_EQ(t.fold_share, 0.5F);
  t.retarget(120.0F);
  EXPECT_EQ(t.target, 120.0F);
  EXPECT_EQ(t.fold_share, std::nullopt);
}

}  // namespace
}  // namespace kivra::growth
