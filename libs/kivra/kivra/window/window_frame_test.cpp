// The window frame's springs: retargeting keeps position and speed, a settled animation sits on
// its target, the frame follows a window the user moves, and frames snap to device pixels.

#include "kivra/window/window_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kivra::window::frame {
namespace {

// Damping ratio 0.8: a little overshoot.
const Spring kSpring = Spring::new_(0.4F, 0.2F);

TEST(FrameAnim, SettlesOnItsTargetAndRetargetsWithoutAJump) {
  const Frame from{100, 100, 400, 300};
  const Frame to{100, 50, 400, 500};
  auto anim = FrameAnim::retarget(std::nullopt, kSpring, from, to, 10.0);
  EXPECT_EQ(anim.sample(10.0).first, from) << "it starts where the window is";
  EXPECT_GT(anim.end, 10.0);
  EXPECT_LT(anim.end, 14.0);
  EXPECT_EQ(anim.sample(anim.end).first, to);
  EXPECT_EQ(anim.sample(anim.end).second, Velocity{});

  // Mid-flight to a new target: the same position and speed at the moment of the switch.
  const double mid = 10.1;
  const auto [where, speed] = anim.sample(mid);
  const auto next = FrameAnim::retarget(anim, kSpring, Frame{}, Frame{200, 50, 400, 600}, mid);
  const auto [where2, speed2] = next.sample(mid);
  EXPECT_NEAR(where2.height, where.height, 1e-3);
  EXPECT_NEAR(speed2[3], speed[3], std::abs(speed[3]) * 1e-3 + 1e-2);
  EXPECT_NE(speed[3], 0.0F);

  // Without a spring the frame jumps: settled at once, no speed.
  const auto jump = FrameAnim::retarget(anim, std::nullopt, Frame{}, to, mid);
  EXPECT_TRUE(jump.settled(mid));
  EXPECT_EQ(jump.sample(mid).first, to);
}

TEST(FrameAnim, AWindowMovedDuringItsAnimationKeepsFollowingTheMove) {
  struct Case {
    const char* name;
    float moved;
    bool follows;
  };
  const Case cases[] = {{"a move within half a point is the host's own rounding", 0.4F, false},
                        {"a move past half a point is the user's", 0.6F, true},
                        {"a long drag", 120.0F, true}};
  for (const auto& c : cases) {
    auto anim = FrameAnim::retarget(std::nullopt, kSpring, Frame{100, 100, 400, 300}, Frame{100, 100, 400, 500}, 0);
    const std::pair<float, float> set{100, 100};
    const auto f = follow(anim, set, {100 + c.moved, 100}, anim.end, 1.0F);
    EXPECT_EQ(anim.to.x, c.follows ? 100 + c.moved : 100) << c.name;
    EXPECT_EQ(f.x, std::round(anim.to.x)) << c.name;
    EXPECT_EQ(anim.to.height, 500) << c.name << ": sizes are not shifted";
  }
}

TEST(FrameSnap, RoundsToDevicePixelsHalvesAwayFromZero) {
  EXPECT_EQ(snap(Frame{10.25F, -3.25F, 100.75F, 0.5F}, 2.0F), (Frame{10.5F, -3.5F, 101.0F, 0.5F}));
  EXPECT_EQ(snap(Frame{10.5F, -0.5F, 99.49F, 7.0F}, 1.0F), (Frame{11.0F, -1.0F, 99.0F, 7.0F}));
}

}  // namespace
}  // namespace kivra::window::frame
