#include "kivra_motion/layer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kivra_motion::layer {
namespace {

TEST(Layer, EasedTweens) {
  const Layer eased = Eased{0.2F, easing::Linear{}};
  const Segment seg = start(eased, 5.0, -10.0F, 0.0F, 0.001F, 0.01F);
  EXPECT_EQ(seg.kind, 5);
  EXPECT_NEAR(seg.sample(5.1).first, -5.0F, 1e-4F);
  EXPECT_EQ(seg.sample(5.2).first, 0.0F);
  EXPECT_EQ(seg.sample(9.0).first, 0.0F);
  EXPECT_FLOAT_EQ(seg.sample(5.3).second, 50.0F) << "the tween keeps its end speed";
  const Segment rest = start(eased, 5.0, 0.0F, 0.0F, 0.001F, 0.01F);
  EXPECT_EQ(rest.kind, 0);
  EXPECT_EQ(rest.end, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(start(Layer{Eased{0.0F, easing::Linear{}}}, 5.0, 1.0F, 0.0F, 0.001F, 0.01F).kind, 0);
}

TEST(Layer, DecayAndCubicAndInstant) {
  const Segment decay = start(Layer{Decay{0.0F}}, 2.0, 3.0F, 100.0F, 0.5F, 5.0F);
  EXPECT_EQ(decay.kind, 4);
  EXPECT_FLOAT_EQ(decay.c[0], -100000.0F);
  EXPECT_EQ(decay.c[1], 0.001F);
  EXPECT_EQ(decay.end, 122.0);
  EXPECT_EQ(start(Layer{Decay{2.0F}}, 2.0, 3.0F, 0.0F, 0.5F, 5.0F).kind, 0) << "a decay moves only with velocity";

  const Segment cubic = start(Layer{Cubic{1.0F, 0.0F}}, 0.0, 1.0F, 0.0F, 0.001F, 0.01F);
  EXPECT_FLOAT_EQ(cubic.sample(0.5).first, 0.5F);
  EXPECT_EQ(cubic.sample(1.0), std::make_pair(0.0F, 0.0F));
  EXPECT_EQ(cubic.sample(3.0), std::make_pair(0.0F, 0.0F));
  EXPECT_EQ(start(Layer{Cubic{1.0F, 2.0F}}, 0.0, 0.0F, 0.0F, 0.001F, 0.01F).kind, 6) << "started even from rest";

  EXPECT_EQ(start(Layer{Instant{}}, 1.0, 5.0F, 5.0F, 0.001F, 0.01F).kind, 0);
  // Springs end: nothing after the segment's end.
  const Segment spring = start(Layer{spring::Spring::new_(0.3F, 0.0F)}, 0.0, 1.0F, 0.0F, 0.001F, 0.01F);
  EXPECT_EQ(spring.sample(spring.end), std::make_pair(0.0F, 0.0F));
  EXPECT_EQ(spring.sample(0.0).first, 1.0F);
}

TEST(Layer, AnimatedRetargets) {
  Animated value;
  EXPECT_EQ(value.sample(0.0), std::make_pair(1.0F, 0.0F));
  value.retarget(0.0F, 0.18F, 0.0F, 1.0);
  EXPECT_EQ(value.sample(1.0).first, 1.0F);
  EXPECT_GT(value.sample(1.05).first, 0.0F);
  EXPECT_LT(value.sample(1.05).first, 1.0F);
  // The same goal again leaves the running segment, whatever the spring.
  const Segment running = value.segments[0];
  value.retarget(0.0F, 2.0F, 0.5F, 1.05);
  EXPECT_EQ(value.segments[0].start, running.start);
  EXPECT_EQ(value.segments[0].c, running.c);
  // (1e-6 s, bounce 0) is an instant change.
  value.retarget(4.0F, 9.9999997e-7F, 0.0F, 1.06);
  EXPECT_EQ(value.sample(1.06).first, 4.0F);
  EXPECT_TRUE(std::holds_alternative<Instant>(value.layer));
}

}  // namespace
}  // namespace kivra_motion::layer
