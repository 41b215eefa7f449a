#include "kivra_motion/looping.hpp"

#include <gtest/gtest.h>

#include <array>
#include <numbers>

namespace kivra_motion::looping {
namespace {

using sequence::Keyframe;
using sequence::Sequence;

const std::array<Keyframe, 3>& press() {
  static const std::array<Keyframe, 3> frames{{
      {easing::Linear{}, 0.0, 1.0F, 1.0F},
      {easing::CubicBezier{0.42F, 0.0F, 1.0F, 1.0F}, 0.14, 1.0F, 0.94F},
      {easing::Piecewise{easing::spring_table()}, 0.59, 1.0F, 1.0F},
  }};
  return frames;
}

LoopSpec pulse(double period) { return LoopSpec{Pulse{0.0F, 1.0F}, period, 0.0}; }

TEST(Sequence, SamplesItsKeyframes) {
  const Sequence s = Sequence::new_(press());
  const float dip = s.sample(0.07).scale;
  EXPECT_GT(dip, 0.94F);
  EXPECT_LT(dip, 1.0F);
  EXPECT_EQ(s.sample(0.59).scale, 1.0F);
  EXPECT_EQ(s.sample(4.0).scale, 1.0F);
  EXPECT_EQ(s.sample(-1.0).time, 0.0);
}

TEST(SequenceDeathTest, BadKeyframesStop) {
  const std::array<Keyframe, 1> one{{{easing::Linear{}, 0.0, 1.0F, 1.0F}}};
  const std::array<Keyframe, 2> late{{{easing::Linear{}, 0.1, 1.0F, 1.0F}, {easing::Linear{}, 0.2, 1.0F, 1.0F}}};
  const std::array<Keyframe, 3> still{
      {{easing::Linear{}, 0.0, 1.0F, 1.0F}, {easing::Linear{}, 0.2, 1.0F, 1.0F}, {easing::Linear{}, 0.2, 1.0F, 1.0F}}};
  const std::array<Keyframe, 2> negative{{{easing::Linear{}, 0.0, 1.0F, 1.0F}, {easing::Linear{}, 0.2, 1.0F, -0.1F}}};
  EXPECT_DEATH(Sequence::new_(one), "keyframes need at least two poses, starting at zero");
  EXPECT_DEATH(Sequence::new_(late), "keyframes need at least two poses, starting at zero");
  EXPECT_DEATH(Sequence::new_(still), "keyframe times must increase");
  EXPECT_DEATH(Sequence::new_(negative), "invalid keyframe pose");
  EXPECT_DEATH(LoopTrack::new_(pulse(0.0), 0.0), "assertion failed: spec.period.is_finite\\(\\) && spec.period > 0.0");
  EXPECT_DEATH(LoopTrack::new_(LoopSpec{Spin{}, 1.0, -1.0}, 0.0),
               "assertion failed: spec.delay.is_finite\\(\\) && spec.delay >= 0.0");
}

TEST(Loop, SpinsAndTables) {
  const LoopTrack spin = LoopTrack::new_(LoopSpec{Spin{}, 2.0, 0.0}, 10.0);
  EXPECT_FLOAT_EQ(spin.sample_at(false, 11.0, 0.0), std::numbers::pi_v<float>);
  EXPECT_EQ(spin.sample_at(false, 12.0, 0.0), 0.0F);
  EXPECT_EQ(spin.sample_at(true, 11.0, 0.0), 0.0F);

  static constexpr std::array<easing::Point, 3> blink{{{0, 0}, {0.5F, 1}, {1, 0}}};
  const LoopTrack table = LoopTrack::new_(LoopSpec{Table{blink, 1.0F, 0.0F, 0.7F, 0.0F}, 1.0, 0.0}, 0.0);
  EXPECT_FLOAT_EQ(table.sample_at(false, 0.0, 0.25), 0.5F);
  EXPECT_FLOAT_EQ(table.sample_at(false, 0.0, 10.5), 1.0F);
  EXPECT_EQ(table.sample_at(true, 0.0, 10.5), 0.7F);

  const LoopTrack drift = LoopTrack::new_(LoopSpec{Drift{{0, 0}, {10, 20}}, 4.0, 0.0}, 0.0);
  EXPECT_EQ(drift.offset(true, 1.0), (std::array<float, 2>{5, 10}));
  EXPECT_FALSE(spin.offset(false, 11.0));
  EXPECT_EQ(tag(Move{easing::Steps{}}), 2);
  EXPECT_EQ(tag(Drift{}), 8);
}

TEST(Loop, RetimingKeepsThePhase) {
  LoopTrack track = LoopTrack::new_(pulse(1.0), 0.0);
  EXPECT_DOUBLE_EQ(track.phase(0.25), 0.25);
  track.retime(pulse(2.0), 0.25);
  EXPECT_DOUBLE_EQ(track.phase(0.25), 0.25);
  EXPECT_DOUBLE_EQ(track.phase(0.75), 0.5);
  const LoopTrack before = track;
  track.retime(pulse(2.0), 0.5);
  EXPECT_EQ(track.start, before.start) << "an equal spec changes nothing";
  EXPECT_EQ(track.phase_offset, before.phase_offset);

  LoopSpec seq = LoopSpec::sequence(Sequence::new_(press()));
  seq.delay = 0.5;
  track.retime(seq, 3.0);
  EXPECT_EQ(track.start, 3.5);
  EXPECT_TRUE(track.pending_start(3.2));
  EXPECT_FALSE(track.active(3.2));
  EXPECT_TRUE(track.active(3.6));
  EXPECT_FALSE(track.pending_start(3.6));
  EXPECT_FALSE(track.active(3.5 + 0.59)) << "a sequence runs once";
  EXPECT_NEAR(track.pose(false, 3.6)->time, 0.1, 1e-9);
}

TEST(Loop, SwitchingOffFadesLoopsAndStopsSequences) {
  LoopTrack loop = LoopTrack::new_(LoopSpec{Spin{}, 1.0, 1.0}, 0.0);
  EXPECT_TRUE(loop.pending_start(0.5));
  EXPECT_FALSE(loop.active(0.5));
  EXPECT_TRUE(loop.active(1.5));
  loop.enabled(false, 2.0);
  EXPECT_FALSE(loop.pending_start(0.5)) << "no start is pending while off";
  EXPECT_TRUE(loop.active(2.1));
  const double faded = loop.envelope.segments[0].end;
  EXPECT_GT(faded, 2.1);
  EXPECT_FALSE(loop.active(faded));
  // Shifting moves the fade in time with the start.
  loop.shift(1.0);
  EXPECT_TRUE(loop.active(faded));

  LoopTrack seq = LoopTrack::new_(LoopSpec::sequence(Sequence::new_(press())), 0.0);
  EXPECT_TRUE(seq.active(0.1));
  seq.enabled(false, 0.1);
  EXPECT_FALSE(seq.active(0.1));
  EXPECT_EQ(seq.sample_at(false, 0.1, 0.0), 1.0F);
  seq.enabled(true, 1.0);
  EXPECT_TRUE(seq.active(1.1)) << "switched on again it replays";
}

}  // namespace
}  // namespace kivra_motion::looping
