#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/icon.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra_motion/easing.hpp"
#include "kivra_motion/looping.hpp"
#include "kivra_motion/sequence.hpp"
#include "kivra/runtime/motion/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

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
    r().request_rebuild();
  }
  // The first drawn record whose fill's green, red or blue channel leads: the ink, the dot and
  // the row.
  std::optional<render::Instance> drawn(int channel) {
    for (const render::Instance& i : h.runtime().paint().display.draws) {
      if (i.kind() != 0) continue;
      const float lead = i.fill[channel];
      if (lead > 0.0F && lead >= i.fill[(channel + 1) % 3] && lead >= i.fill[(channel + 2) % 3]) return i;
    }
    return std::nullopt;
  }
};

TEST(LoopTracks, AnAllowedRowPopsAndItsInkFadesInOnceThenTheWindowStopsAskingForFrames) {
  LoopWindow w;
  EXPECT_TRUE(w.r().motion().loops.empty());
  const auto before = w.drawn(2);
  ASSERT_TRUE(before);
  EXPECT_FLOAT_EQ(before->rect[2], 100.0F);
  EXPECT_FALSE(w.drawn(1)) << "no ink before the grant";

  w.set(true, false);
  w.h.advance(1.0 / 60);
  ASSERT_EQ(w.r().motion().loops.size(), 2U) << "the row and its ink each run their sequence";
  EXPECT_FLOAT_EQ(w.drawn(2)->rect[2], 100.0F) << "the frame of the grant shows the first pose";
  EXPECT_TRUE(w.r().frame().animating) << "a sequence under way asks for the next frame";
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
  EXPECT_FALSE(w.r().frame().animating) << "a finished sequence asks for nothing";

  // Rebuilt with the same sequence, nothing replays; taken away and given again, it plays anew.
  w.set(true, false);
  w.h.advance(0.07);
  EXPECT_FLOAT_EQ(w.drawn(2)->rect[2], 100.0F);
  EXPECT_FALSE(w.r().frame().animating);
  w.set(false, false);
  w.h.advance(0.1);
  EXPECT_EQ(w.r().motion().loops.size(), 1U) << "the ink went with its element; the row keeps its track switched off";
  w.set(true, false);
  w.h.advance(0.0);
  w.h.advance(0.07);
  EXPECT_LT(w.drawn(2)->rect[2], 100.0F) << "granted again, it pops again";
  EXPECT_TRUE(w.r().frame().animating);
}

TEST(LoopTracks, APulseFadesItsNodeWhileItRunsAndHoldsStillWhileLoopsAreHeld) {
  LoopWindow w;
  w.set(false, true);
  w.h.advance(0.0);
  ASSERT_EQ(w.r().motion().loops.size(), 1U);
  EXPECT_FLOAT_EQ(w.drawn(0)->fill[0], 1.0F) << "a pulse begins at its first value";
  w.h.advance(1.0);  // half its period: the far end
  EXPECT_NEAR(w.drawn(0)->fill[0], 0.45F, 0.01F) << w.h.display_text();
  EXPECT_TRUE(w.r().frame().animating) << "a loop on screen keeps frames coming";

  test_access(w.r()).motion().loops_held = true;
  w.r().request_rebuild();
  w.h.advance(0.5);
  EXPECT_FLOAT_EQ(w.drawn(0)->fill[0], 1.0F) << "held at its first value";
  EXPECT_FALSE(w.r().frame().animating) << "a held loop asks for no frames";
  test_access(w.r()).motion().loops_held = false;

  // Switched off, the pulse fades back to full over its 0.18 s envelope and then asks for nothing.
  w.set(false, false);
  w.h.advance(0.5);
  EXPECT_NEAR(w.drawn(0)->fill[0], 1.0F, 0.01F);
  w.h.advance(1.0 / 60);
  EXPECT_FALSE(w.r().frame().animating);
}

// A 20 × 10 box at (50, 50) that moves or drifts by shares of its size while asked to.
struct Wander {
  std::optional<looping::LoopSpec> loop;
};

el::El wander_view(Wander& s) {
  el::El box = el::group().key("box").absolute(50, 50).size(20, 10).bg({0, 0, 1, 1});
  if (s.loop) box = std::move(box).looping(*s.loop);
  return el::group().child(std::move(box));
}

// The box's drawn left and top edges, in points (the harness draws at scale 1).
std::array<float, 2> box_at(Harness<Wander>& h) {
  for (const render::Instance& i : h.runtime().paint().display.draws) {
    if (i.kind() == 0 && i.fill[2] > 0.5F) return {i.rect[0], i.rect[1]};
  }
  ADD_FAILURE() << "no box drawn\n" << h.display_text();
  return {};
}

// Frames of 1/60 s up to `seconds` more.
void run_for(Harness<Wander>& h, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 60 + 0.5); ++i) h.advance(1.0 / 60);
}

TEST(LoopTracks, MovesAndDriftsCarryTheirNodeByShareOfItsSizeAndComeHomeWhenSwitchedOff) {
  // A linear move from 0 to one width right and half a height down, over 2 s: halfway along at
  // 1 s, back at the start as each period begins.
  const looping::LoopSpec move{looping::Move{easing::CubicBezier{0.0F, 0.0F, 1.0F, 1.0F}, {0.0F, 0.0F}, {1.0F, 0.5F}}, 2.0};
  Harness<Wander> h{Wander{move}, wander_view};
  h.advance(0.0);
  ASSERT_EQ(h.runtime().motion().loops.size(), 1U);
  EXPECT_EQ(box_at(h), (std::array{50.0F, 50.0F})) << "a move starts at its first place";
  run_for(h, 1.0);
  // The offset follows the loop's path on a short spring, a frame or two behind it, and lands
  // on whole pixels.
  auto at = box_at(h);
  EXPECT_NEAR(at[0], 60.0F, 1.0F) << "half of the 20-point width";
  EXPECT_NEAR(at[1], 52.5F, 0.6F) << "half of half the 10-point height";
  EXPECT_TRUE(h.runtime().frame().animating);
  run_for(h, 0.9);
  EXPECT_NEAR(box_at(h)[0], 69.0F, 1.0F);

  // A drift eases in and out along (0.42, 0, 0.58, 1): at a quarter of its period it has gone
  // less than a quarter of the way, at half exactly half.
  const looping::LoopSpec drift{looping::Drift{{0.0F, 0.0F}, {0.0F, 2.0F}}, 4.0};
  Harness<Wander> d{Wander{drift}, wander_view};
  d.advance(0.0);
  run_for(d, 1.0);
  at = box_at(d);
  EXPECT_EQ(at[0], 50.0F);
  EXPECT_GT(at[1], 50.5F);
  EXPECT_LT(at[1], 54.0F) << "eased: under a quarter of the 20 points";
  run_for(d, 1.0);
  EXPECT_NEAR(box_at(d)[1], 60.0F, 1.0F);

  // Held loops and reduced motion show the middle of the path.
  test_access(d.runtime()).motion().loops_held = true;
  run_for(d, 0.5);
  EXPECT_NEAR(box_at(d)[1], 60.0F, 0.05F);
  test_access(d.runtime()).motion().loops_held = false;

  // Switched off, the loop's envelope takes the offset home, and the window goes quiet.
  d.state().loop.reset();
  d.runtime().request_rebuild();
  run_for(d, 1.0);
  EXPECT_NEAR(box_at(d)[1], 50.0F, 0.05F);
  d.advance(1.0 / 60);
  EXPECT_FALSE(d.runtime().frame().animating);
}

TEST(LoopTracks, ASpinTurnsItsIconOnceAPeriodAndHoldsUprightWhenHeld) {
  struct Spinning {
    bool spins = true;
  };
  auto star = std::make_shared<const text::icon::Icon>(
      text::icon::Icon{"star", R"(<path d="M12 2l3 7h7l-6 4 2 7-6-4-6 4 2-7-6-4h7z"/>)", 24});
  Harness<Spinning> h(Spinning{}, [star](Spinning& s) {
    el::El icon = el::icon(16, star).key("spinner");
    if (s.spins) icon = std::move(icon).looping(looping::LoopSpec{looping::Spin{}, 2.0});
    return el::group().child(std::move(icon));
  });
  h.runtime().set_text_system(std::make_shared<text::TextSystem>(std::span<const text::FontData>{}, text::families::Pair{"Inter", "Inter"}));
  const auto angle = [&] {
    for (const render::Instance& i : h.runtime().draw_list()) {
      if (i.kind() == 2.0F) return i.params[0];
    }
    ADD_FAILURE() << "no icon drawn";
    return -1.0F;
  };
  h.advance(0.0);
  EXPECT_FLOAT_EQ(angle(), 0.0F);
  h.advance(0.5);
  EXPECT_NEAR(angle(), std::numbers::pi_v<float> / 2, 1e-3F) << "a quarter turn in a quarter of the period";
  h.advance(0.5);
  EXPECT_NEAR(angle(), std::numbers::pi_v<float>, 1e-3F);
  EXPECT_TRUE(h.runtime().frame().animating);
  test_access(h.runtime()).motion().loops_held = true;
  h.runtime().request_rebuild();
  h.advance(0.25);
  EXPECT_FLOAT_EQ(angle(), 0.0F) << "a held spin stands upright";
  EXPECT_FALSE(h.runtime().frame().animating);
}

// A dot whose pulse waits half a second before it starts.
el::El waiting_dot_view(LoopRow&) {
  return el::group().child(el::group().key("dot").absolute(200, 50).size(10, 10).bg({1, 0, 0, 1}).looping(
      looping::LoopSpec{looping::Pulse{1.0F, 0.45F}, 2.0, 0.5}));
}

TEST(LoopTracks, ALoopInItsStartDelayWakesTheWindowWhenItStartsInsteadOfAskingForFrames) {
  Harness<LoopRow> h{LoopRow{}, waiting_dot_view};
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  ASSERT_EQ(r.motion().loops.size(), 1U);
  EXPECT_FALSE(r.frame().animating) << "a loop waiting for its start asks for no frames";
  ASSERT_TRUE(r.clock().next_wake);
  EXPECT_NEAR(*r.clock().next_wake - r.clock().now, 0.5, 1e-6) << "the window wakes when it starts";
  h.advance(0.25);
  EXPECT_FALSE(r.frame().animating);
  ASSERT_TRUE(r.clock().next_wake);
  EXPECT_NEAR(*r.clock().next_wake - r.clock().now, 0.25, 1e-6);

  // Held loops wait for nothing.
  test_access(r).motion().loops_held = true;
  r.request_rebuild();
  h.advance(0.0);
  EXPECT_FALSE(r.clock().next_wake);
  test_access(r).motion().loops_held = false;
  r.request_rebuild();
  h.advance(0.0);
  ASSERT_TRUE(r.clock().next_wake);

  h.advance(0.5);  // 0.25 s into the pulse
  EXPECT_TRUE(r.frame().animating) << "a started loop keeps frames coming";
  EXPECT_FALSE(r.clock().next_wake);
}

TEST(LoopTracks, TheLoopClockMovesLoopsOnByWhatTheSceneFellBehindTheClockButNeverASequence) {
  LoopWindow w;
  w.set(true, true);
  w.h.advance(0.0);
  RuntimeCore& r = w.r();
  ASSERT_EQ(r.motion().loops.size(), 3U) << "the row's and the ink's sequences and the dot's pulse";
  const auto starts = [&] {
    std::vector<std::pair<bool, double>> all;  // (a sequence, its start)
    for (const auto& [id, track] : r.motion().loops) all.emplace_back(looping::tag(track.spec.motion) == 6, track.start);
    std::ranges::sort(all);
    return all;
  };

  // A first call only takes a sample.
  test_access(r).motion().loop_clock = {};
  const auto before = starts();
  test_access(r).clock().now += 1.0;
  MotionSteps::tick_loop_clock(r);
  EXPECT_EQ(starts(), before);

  // The clock went on 0.05 s while the scene showed 0.01 s more: the pulse moves on 0.04 s.
  test_access(r).clock().now += 0.05;
  test_access(r).clock().scene_time += 0.01;
  MotionSteps::tick_loop_clock(r);
  const auto after = starts();
  EXPECT_NEAR(before[0].second - after[0].second, 0.04, 1e-9) << "the pulse";
  EXPECT_EQ(after[1], before[1]) << "a sequence plays its own time";
  EXPECT_EQ(after[2], before[2]);
  EXPECT_EQ(r.motion().loop_clock.lag, 0.0);

  // Up to a frame at 30 Hz the lag is kept for later; the scene running ahead counts back at
  // most as much.
  test_access(r).clock().now += 0.02;
  MotionSteps::tick_loop_clock(r);
  EXPECT_EQ(starts(), after);
  EXPECT_NEAR(r.motion().loop_clock.lag, 0.02, 1e-9);
  test_access(r).clock().scene_time += 1.0;
  MotionSteps::tick_loop_clock(r);
  EXPECT_DOUBLE_EQ(r.motion().loop_clock.lag, -1.0 / 30);
  EXPECT_EQ(starts(), after);
}

// The lag is spent on each loop's own clock, and a lag of exactly one frame at 30 Hz is kept.
TEST(LoopTracks, TheLoopClockSpendsALagOnTheLoopsOwnClockOnlyOnceItPassesAFrameAt30Hz) {
  LoopWindow w;
  w.set(true, true);
  w.h.advance(0.0);
  RuntimeCore& r = w.r();
  const auto pulse = std::ranges::find_if(r.motion().loops, [](const auto& e) { return looping::tag(e.second.spec.motion) != 6; });
  ASSERT_NE(pulse, r.motion().loops.end());
  test_access(r).motion().scene.store.set_node_time_scale(pulse->first, 0.5F);
  const double start = pulse->second.start;
  test_access(r).clock().unapplied_scene_delta = 0.0;
  test_access(r).motion().loop_clock = {.sampled = true, .wall = 0.0, .scene = test_access(r).clock().scene_time, .lag = 0.0};
  test_access(r).clock().now = 1.0 / 30;
  MotionSteps::tick_loop_clock(r);
  EXPECT_EQ(pulse->second.start, start) << "a lag of exactly 1/30 s moves nothing";
  EXPECT_EQ(r.motion().loop_clock.lag, 1.0 / 30);
  test_access(r).clock().now += 0.05;
  MotionSteps::tick_loop_clock(r);
  EXPECT_NEAR(start - pulse->second.start, (1.0 / 30 + 0.05) * 0.5, 1e-9) << "the lag times the node's time scale";
  EXPECT_EQ(r.motion().loop_clock.lag, 0.0);
}

}  // namespace
}  // namespace kivra::runtime
