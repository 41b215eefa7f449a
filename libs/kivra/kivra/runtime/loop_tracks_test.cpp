#include <gtest/gtest.h>

#include <optional>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_motion/easing.hpp"
#include "kivra_motion/looping.hpp"
#include "kivra_motion/sequence.hpp"

namespace kivra::runtime {
namespace {

namespace sequence = kivra_motion::sequence;
namespace easing = kivra_motion::easing;
namespace looping = kivra_motion::looping;
using testing::Harness;

// The row dips to 94 % at 0.14 s and is whole again at 0.59 s.
const sequence::Sequence& loop_dip() {
  static const sequence::Keyframe frames[] = {
      {easing::CubicBezier{0.42F, 0.0F, 0.58F, 1.0F}, 0.0, 1.0F, 1.0F},
      {easing::CubicBezier{0.42F, 0.0F, 1.0F, 1.0F}, 0.14, 1.0F, 0.94F},
      {easing::CubicBezier{0.0F, 0.0F, 0.58F, 1.0F}, 0.59, 1.0F, 1.0F},
  };
  static const sequence::Sequence once = sequence::Sequence::new_(frames);
  return once;
}

// Nothing for 0.1 s, then in over 0.05 s.
const sequence::Sequence& loop_fade_in() {
  static const sequence::Keyframe frames[] = {
      {easing::CubicBezier{0.42F, 0.0F, 0.58F, 1.0F}, 0.0, 0.0F, 1.0F},
      {easing::CubicBezier{0.42F, 0.0F, 0.58F, 1.0F}, 0.10, 0.0F, 1.0F},
      {easing::CubicBezier{0.0F, 0.0F, 0.58F, 1.0F}, 0.15, 1.0F, 1.0F},
  };
  static const sequence::Sequence once = sequence::Sequence::new_(frames);
  return once;
}

struct LoopRow {
  bool allowed = false;
  bool pulsing = false;
};

// A 100 × 40 row at (50, 50) that pops when allowed, with an ink square that fades in; a dot
// beside it pulses while asked to.
el::El loop_row_view(LoopRow& s) {
  el::El row = el::group().key("row").absolute(50, 50).size(100, 40).bg({0, 0, 1, 1});
  if (s.allowed) {
    row = std::move(row).sequence(loop_dip()).child(
        el::group().key("ink").absolute(10, 10).size(20, 20).bg({0, 1, 0, 1}).sequence(loop_fade_in()));
  }
  el::El dot = el::group().key("dot").absolute(200, 50).size(10, 10).bg({1, 0, 0, 1});
  if (s.pulsing) dot = std::move(dot).looping(looping::LoopSpec{looping::Pulse{1.0F, 0.45F}, 2.0});
  return el::group().child(std::move(row)).child(std::move(dot));
}

struct LoopWindow {
  Harness<LoopRow> h{LoopRow{}, loop_row_view};
  LoopWindow() { h.advance(0.0); }
  RuntimeCore& r() { return h.runtime(); }
  void set(bool allowed, bool pulsing) {
    h.state() = LoopRow{allowed, pulsing};
    r().needs_rebuild = true;
  }
  // The first drawn record whose fill's green, red or blue channel leads: the ink, the dot and
  // the row.
  std::optional<render::Instance> drawn(int channel) {
    for (const render::Instance& i : h.runtime().display.draws) {
      if (i.kind() != 0) continue;
      const float lead = i.fill[channel];
      if (lead > 0.0F && lead >= i.fill[(channel + 1) % 3] && lead >= i.fill[(channel + 2) % 3]) return i;
    }
    return std::nullopt;
  }
};

TEST(LoopTracks, AnAllowedRowPopsAndItsInkFadesInOnceThenTheWindowStopsAskingForFrames) {
  LoopWindow w;
  EXPECT_TRUE(w.r().loops.empty());
  const auto before = w.drawn(2);
  ASSERT_TRUE(before);
  EXPECT_FLOAT_EQ(before->rect[2], 100.0F);
  EXPECT_FALSE(w.drawn(1)) << "no ink before the grant";

  w.set(true, false);
  w.h.advance(1.0 / 60);
  ASSERT_EQ(w.r().loops.size(), 2U) << "the row and its ink each run their sequence";
  EXPECT_FLOAT_EQ(w.drawn(2)->rect[2], 100.0F) << "the frame of the grant shows the first pose";
  EXPECT_TRUE(w.r().animating) << "a sequence under way asks for the next frame";
  w.h.advance(0.07);
  const auto dipping = w.drawn(2);
  ASSERT_TRUE(dipping);
  EXPECT_LT(dipping->rect[2], 100.0F) << "the row dips about its centre";
  EXPECT_GT(dipping->rect[2], 94.0F);
  EXPECT_NEAR(dipping->rect[0] + dipping->rect[2] / 2, 100.0F, 0.5F);
  EXPECT_FALSE(w.drawn(1)) << "the ink waits for its first 0.1 s";

  w.h.advance(0.07);  // 0.14 s: the deepest point; the ink is part of the way in
  const auto deepest = w.drawn(2);
  ASSERT_TRUE(deepest);
  EXPECT_NEAR(deepest->rect[2], 94.0F, 0.1F);
  const auto ink = w.drawn(1);
  ASSERT_TRUE(ink) << w.h.display_text();
  EXPECT_GT(ink->fill[1], 0.0F);
  EXPECT_LT(ink->fill[1], 1.0F) << "still fading in";
  EXPECT_LT(ink->rect[2], 20.0F) << "the ink rides the row's dip";

  w.h.advance(0.5);  // past 0.59 s
  const auto settled = w.drawn(2);
  ASSERT_TRUE(settled);
  EXPECT_FLOAT_EQ(settled->rect[2], 100.0F);
  EXPECT_FLOAT_EQ(w.drawn(1)->fill[1], 1.0F);
  w.h.advance(1.0 / 60);
  EXPECT_FALSE(w.r().animating) << "a finished sequence asks for nothing";

  // Rebuilt with the same sequence, nothing replays; taken away and given again, it plays anew.
  w.set(true, false);
  w.h.advance(0.07);
  EXPECT_FLOAT_EQ(w.drawn(2)->rect[2], 100.0F);
  EXPECT_FALSE(w.r().animating);
  w.set(false, false);
  w.h.advance(0.1);
  EXPECT_EQ(w.r().loops.size(), 1U) << "the ink went with its element; the row keeps its track switched off";
  w.set(true, false);
  w.h.advance(0.0);
  w.h.advance(0.07);
  EXPECT_LT(w.drawn(2)->rect[2], 100.0F) << "granted again, it pops again";
  EXPECT_TRUE(w.r().animating);
}

TEST(LoopTracks, APulseFadesItsNodeWhileItRunsAndHoldsStillWhileLoopsAreHeld) {
  LoopWindow w;
  w.set(false, true);
  w.h.advance(0.0);
  ASSERT_EQ(w.r().loops.size(), 1U);
  EXPECT_FLOAT_EQ(w.drawn(0)->fill[0], 1.0F) << "a pulse begins at its first value";
  w.h.advance(1.0);  // half its period: the far end
  EXPECT_NEAR(w.drawn(0)->fill[0], 0.45F, 0.01F) << w.h.display_text();
  EXPECT_TRUE(w.r().animating) << "a loop on screen keeps frames coming";

  w.r().loops_held = true;
  w.r().needs_rebuild = true;
  w.h.advance(0.5);
  EXPECT_FLOAT_EQ(w.drawn(0)->fill[0], 1.0F) << "held at its first value";
  EXPECT_FALSE(w.r().animating) << "a held loop asks for no frames";
  w.r().loops_held = false;

  // Switched off, the pulse fades back to full over its 0.18 s envelope and then asks for nothing.
  w.set(false, false);
  w.h.advance(0.5);
  EXPECT_NEAR(w.drawn(0)->fill[0], 1.0F, 0.01F);
  w.h.advance(1.0 / 60);
  EXPECT_FALSE(w.r().animating);
}

}  // namespace
}  // namespace kivra::runtime
