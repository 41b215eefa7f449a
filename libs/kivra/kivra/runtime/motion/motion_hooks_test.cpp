#include <gtest/gtest.h>

#include "kivra/runtime/trace/paint_probe.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_motion/scene_props.hpp"
#include "kivra/runtime/motion/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using kivra_motion::props::PropId;
using testing::Harness;
using testing::Recording;

el::El hook_card_view(Recording&) {
  return el::group().child(el::group().key("card").size(100, 40).bg({0, 0, 1, 1}).hover_bg({0, 0, 0, 0}).child(
      el::group().key("dot").size(10, 10).bg({1, 0, 0, 1})));
}

struct HookCard {
  Harness<Recording> h{Recording{}, hook_card_view};
  HookCard() { h.advance(0.0); }
  RuntimeCore& r() { return h.runtime(); }
  std::uint32_t at(std::string_view path) { return *r().find_path(path); }
  types::NodeId id(std::string_view path) { return r().arena().nodes[at(path)].id; }
};

TEST(MotionHooks, ANodeMovesWithItsAncestorsAndWithItsGrowth) {
  HookCard c;
  const std::uint32_t dot = c.at("card/dot");
  EXPECT_FALSE(MotionSteps::moves_with_ancestors(c.r(), dot));
  test_access(c.r()).motion().scene.animate_prop(c.id("card"), PropId{2}, 0, std::array<float, 2>{30, 0}, 0.3F, 0.0F);
  EXPECT_TRUE(MotionSteps::moves_with_ancestors(c.r(), dot)) << "its parent's offset runs";
  c.h.advance(2.0);
  EXPECT_FALSE(MotionSteps::moves_with_ancestors(c.r(), dot)) << "landed";

  growth::GrowTrack& g = test_access(c.r()).growth().grow_tracks[c.id("card")];
  g.current = g.target = 40;
  g.velocity = 0.4F;
  g.edge = 0.02F;
  EXPECT_TRUE(MotionSteps::moves_with_ancestors(c.r(), dot)) << "an edge band of 0.02 is not at rest";
  g.edge = 0.0F;
  EXPECT_FALSE(MotionSteps::moves_with_ancestors(c.r(), dot));
}

TEST(MotionHooks, ALoopAloneMovesANodeUntilLoopsAreHeldStill) {
  HookCard c;
  const types::NodeId dot = c.id("card/dot");
  EXPECT_FALSE(c.r().motion().node_moving(dot));
  kivra_motion::looping::LoopSpec spec{kivra_motion::looping::Pulse{}, 1.0, 0.0};
  auto loop = kivra_motion::looping::LoopTrack::new_(spec, 0.0);
  loop.envelope.goal = 1.0F;
  test_access(c.r()).motion().loops.emplace(dot, loop);
  EXPECT_TRUE(c.r().motion().node_moving(dot));
  test_access(c.r()).motion().loops_held = true;
  EXPECT_FALSE(c.r().motion().node_moving(dot));
}

TEST(PaintProbe, ATransparentHoverLeavesTheFillAndNodesAreKeyedByPath) {
  HookCard c;
  test_access(c.r()).motion().scene.set(c.id("card"), PropId{73}, 3, 1.0F);
  const paint_probe::Probe probe = paint_probe::paint_probe(c.r());
  const auto card = probe.find(paint_probe::Key{"card", false});
  ASSERT_NE(card, probe.end());
  EXPECT_EQ(card->second.hover, 1.0F);
  EXPECT_EQ(card->second.fill, (paint_probe::Rgb{0, 0, 1})) << "a transparent hover colour adds nothing";
  EXPECT_EQ(card->second.fill_alpha, 1.0F);
  EXPECT_EQ(card->second.node, c.at("card"));

  // Two presented nodes of one key are told apart by their paths, as the listing names them.
  Harness<Recording> twins{Recording{}, [](Recording&) {
                             return el::group()
                                 .child(el::group().key("a").child(el::group().key("twin").size(5, 5).bg({1, 0, 0, 1})))
                                 .child(el::group().key("b").child(el::group().key("twin").size(5, 5).bg({0, 1, 0, 1})));
                           }};
  twins.advance(0.0);
  const paint_probe::Probe both = paint_probe::paint_probe(twins.runtime());
  const auto first = both.find(paint_probe::Key{"a/twin", false});
  const auto second = both.find(paint_probe::Key{"b/twin", false});
  ASSERT_NE(first, both.end());
  ASSERT_NE(second, both.end());
  EXPECT_EQ(first->second.fill, (paint_probe::Rgb{1, 0, 0}));
  EXPECT_EQ(second->second.fill, (paint_probe::Rgb{0, 1, 0}));
}

// A card whose looks the test turns from one form to another: 0 the first, then one change each.
struct Looks {
  int form = 0;
};

el::El looks_view(Looks& l) {
  const int f = l.form;
  auto card = el::group().key("card").size(f == 2 ? 140.0F : 100.0F, 40).bg(f == 1 ? el::Color{1, 0, 0, 1}
                                                                                  : el::Color{0, 0, 1, 1});
  if (f == 3) card = std::move(card).opacity(0.4F);
  if (f == 4) card = std::move(card).hover_bg({1, 1, 1, 0.5F});
  if (f != 5) {
    card = std::move(card)
               .border({0, 1, 0, 1}, 2)
               .outline({1, 1, 0, 1}, 1)
               .shadow({0, 0, 0, 0.5F}, 1, 6)
               .gradient({1, 0, 1, 1}, {0, 1, 1, 1});
  }
  card = std::move(card).child(el::text("Label").key("label").color({0.2F, 0.2F, 0.2F, 1}));
  if (f != 6) card = std::move(card).child(el::group().key("dot").size(10, 10).bg({1, 0, 0, 1}).motion(0.2F, 0.0F));
  card = std::move(card).child(el::group().key("tail").size(10, 10).bg({0, 1, 0, 1}));
  auto holder = el::group().key("holder").child(std::move(card));
  if (f == 7) holder = std::move(holder).clip_rounded(8).opacity(0.5F);
  return el::group().child(std::move(holder));
}

// Records kept from one frame to the next and written over hold what a fresh probe finds, over
// the frames after each change (the first, and while motion runs).
TEST(PaintProbe, RecordsWrittenOverMatchAFreshProbe) {
  // `paints`: whether the change reaches a record (a box, and the opacities a style sets, are the
  // listing's to tell).
  const struct {
    int form;
    const char* change;
    bool paints;
  } changes[] = {{1, "colour", true},
                 {2, "box", false},
                 {3, "opacity", false},
                 {4, "hover colour", true},
                 {5, "decorations dropped", true},
                 {6, "a removed node", true},
                 {7, "an ancestor's clip and opacity", false}};
  for (const auto& c : changes) {
    SCOPED_TRACE(c.change);
    Harness<Looks> h{Looks{}, looks_view};
    h.advance(0.0);
    paint_probe::Records kept;
    paint_probe::paint_records(h.runtime(), kept);
    const std::vector<paint_probe::Paint> before = kept.paints;
    h.with_tx([&](Looks& l, el::tx::Tx&) { l.form = c.form; });
    if (c.form == 4) {
      const auto card = h.runtime().arena().nodes[*h.runtime().find_path("holder/card")].id;
      test_access(h.runtime()).motion().scene.set(card, PropId{73}, 3, 1.0F);
    }
    bool changed = false;
    for (int frame = 0; frame < 4; ++frame) {
      h.advance(1.0 / 60);
      paint_probe::paint_records(h.runtime(), kept);
      paint_probe::Records fresh;
      paint_probe::paint_records(h.runtime(), fresh);
      ASSERT_EQ(kept.paints.size(), fresh.paints.size());
      EXPECT_EQ(kept.shown, fresh.shown);
      EXPECT_EQ(kept.exiting, fresh.exiting);
      EXPECT_EQ(kept.flags, fresh.flags);
      EXPECT_EQ(kept.allow, fresh.allow);
      for (std::size_t i = 0; i < fresh.paints.size(); ++i) {
        if (fresh.shown[i] == 0) continue;
        EXPECT_TRUE(kept.paints[i] == fresh.paints[i]) << "node " << i << ", frame " << frame;
        changed = changed || i >= before.size() || !(before[i] == fresh.paints[i]);
      }
    }
    EXPECT_EQ(changed, c.paints);
  }
}

TEST(PaintProbe, OverlaysComposeSourceOver) {
  const auto [colour, alpha] = paint_probe::over({1, 1, 1}, 0.5F, {0, 0, 0}, 1.0F);
  EXPECT_FLOAT_EQ(alpha, 1.0F);
  EXPECT_FLOAT_EQ(colour[0], 0.5F);
  EXPECT_EQ(paint_probe::over({1, 1, 1}, 0.0F, {0, 0, 0}, 0.0F).second, 0.0F) << "nothing over nothing";
}

}  // namespace
}  // namespace kivra::runtime
