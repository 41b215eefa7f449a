#include <gtest/gtest.h>

#include "kivra/runtime/trace/paint_probe.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_motion/scene_props.hpp"
#include "kivra/runtime/steps/motion.hpp"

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
  c.r().motion().scene.animate_prop(c.id("card"), PropId{2}, 0, std::array<float, 2>{30, 0}, 0.3F, 0.0F);
  EXPECT_TRUE(MotionSteps::moves_with_ancestors(c.r(), dot)) << "its parent's offset runs";
  c.h.advance(2.0);
  EXPECT_FALSE(MotionSteps::moves_with_ancestors(c.r(), dot)) << "landed";

  growth::GrowTrack& g = c.r().growth().grow_tracks[c.id("card")];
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
  c.r().motion().loops.emplace(dot, loop);
  EXPECT_TRUE(c.r().motion().node_moving(dot));
  c.r().motion().loops_held = true;
  EXPECT_FALSE(c.r().motion().node_moving(dot));
}

TEST(PaintProbe, ATransparentHoverLeavesTheFillAndNodesAreKeyedByPath) {
  HookCard c;
  c.r().motion().scene.set(c.id("card"), PropId{73}, 3, 1.0F);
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

TEST(PaintProbe, OverlaysComposeSourceOver) {
  const auto [colour, alpha] = paint_probe::over({1, 1, 1}, 0.5F, {0, 0, 0}, 1.0F);
  EXPECT_FLOAT_EQ(alpha, 1.0F);
  EXPECT_FLOAT_EQ(colour[0], 0.5F);
  EXPECT_EQ(paint_probe::over({1, 1, 1}, 0.0F, {0, 0, 0}, 0.0F).second, 0.0F) << "nothing over nothing";
}

}  // namespace
}  // namespace kivra::runtime
