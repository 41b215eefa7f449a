#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kivra/el/shape.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

// Shows the node's hover amount at `amount`, as a settled hover leaves it.
void show_hover(RuntimeCore& r, std::string_view path, float amount) {
  const types::NodeId id = r.arena().nodes.at(*r.find_path(path)).id;
  test_access(r).motion().scene.set(id, kivra_motion::props::PropId{73}, 3, amount);
}

std::vector<float> kinds_of(const RuntimeCore& r) {
  std::vector<float> out;
  for (const render::Instance& i : r.draw_list()) out.push_back(i.kind());
  return out;
}

TEST(LayerScopes, ATranslucentNodeOpensALayerOnlyForItsChildren) {
  struct Case {
    const char* what;
    bool child;
    std::vector<float> kinds;
    float first_alpha;  // the first instance's fill alpha
  };
  for (const Case& c : {Case{"a leaf draws at its opacity", false, {0}, 0.5F},
                        Case{"with a child: one layer, the child whole inside", true, {8, 0, 0, 9}, 0.5F}}) {
    Harness<Recording> h(Recording{}, [c](Recording&) {
      el::El card = el::group().size(80, 80).bg({1, 0, 0, 1}).opacity(0.5F);
      if (c.child) std::move(card).child(el::group().size(20, 20).bg({0, 1, 0, 1}));
      return el::group().child(std::move(card));
    });
    h.advance(0.0);
    const RuntimeCore& r = h.runtime();
    EXPECT_EQ(kinds_of(r), c.kinds) << c.what;
    EXPECT_FLOAT_EQ(r.draw_list()[0].fill[3], c.first_alpha) << c.what;
    if (c.child) {
      EXPECT_FLOAT_EQ(r.draw_list()[2].fill[3], 1.0F) << "the child is not blended twice";
    }
  }
}

// Pieces of a translucent shape that may overlap are blended once, in a layer; a lone fill needs none.
TEST(LayerScopes, ATranslucentCanvasOpensALayerOnlyWhenItsPiecesMayOverlap) {
  const auto square = shape::Path{}.move_to({0, 0}).line_to({10, 0}).line_to({10, 10}).line_to({0, 10}).close();
  struct Case {
    const char* what;
    shape::Shape shape;
    std::vector<float> kinds;
  };
  const Case cases[] = {
      {"one fill", shape::Shape{}.fill_path(square, {1, 0, 0, 1}), {6, 6}},
      {"a fill and its outline", shape::Shape{}.fill_path(square, {1, 0, 0, 1}).stroke_path(square, false, {0, 0, 1, 1}, 2),
       {8, 6, 6, 5, 5, 5, 5, 9}},
  };
  for (const Case& c : cases) {
    const auto held = std::make_shared<const shape::Shape>(c.shape);
    Harness<Recording> h(Recording{}, [&](Recording&) { return el::group().child(el::canvas(held).size(20, 20).opacity(0.5F)); });
    h.advance(0.0);
    EXPECT_EQ(kinds_of(h.runtime()), c.kinds) << c.what;
  }
}

TEST(LayerScopes, HoverGroupsDimTheirChildrenAtRest) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    el::El group = el::group().key("group").size(200, 100).group_opacity(0.4F, 1.0F);
    group.visual.hover_source = true;
    return el::group().child(std::move(group)
                                 .child(el::group().key("a").size(20, 20).bg({1, 0, 0, 1}))
                                 .child(el::group().key("b").size(20, 20).bg({0, 1, 0, 1})));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const std::uint32_t group = *r.find_path("group");
  EXPECT_EQ(r.paint().paint_scratch.translucent_child.at(group), 1U);
  // Each dimmed child is isolated at the rest opacity.
  std::vector<float> alphas;
  for (const render::Instance& i : r.draw_list()) {
    if (i.kind() == 8) alphas.push_back(i.fill[3]);
  }
  EXPECT_EQ(alphas, (std::vector<float>{1.0F, 0.4F, 0.4F}));
  show_hover(r, "group", 1.0F);
  r.build_paint();
  EXPECT_EQ(r.paint().paint_scratch.translucent_child.at(group), 0U) << "hovered, every child is opaque";
  EXPECT_EQ(kinds_of(r), (std::vector<float>{0, 0}));
  EXPECT_FLOAT_EQ(r.draw_list()[0].fill[3], 1.0F);
}

// A hover group that is no hover source itself follows the hover of the styled element around it,
// also while the pointer is over the group; a group that is a source still takes hover from it.
TEST(LayerScopes, AHoverGroupThatTakesNoHoverFadesWithItsStyledAncestor) {
  for (const bool source : {false, true}) {
    Harness<Recording> h(Recording{}, [source](Recording&) {
      el::El fading = el::group().key("fading").size(40, 40).group_opacity(1.0F, 0.0F);
      fading.visual.hover_source = source;
      return el::group().child(el::group().key("row").size(200, 100).hover_bg({0, 0, 1, 0.5F}).child(
          std::move(fading).child(el::group().key("time").size(20, 20).bg({1, 0, 0, 1}))));
    });
    h.advance(0.0);
    h.move(10, 10);  // over the fading group
    h.advance(0.016);
    h.advance(0.3);  // the hover's fade settles
    RuntimeCore& r = h.runtime();
    const bool row_lit = std::ranges::find(r.hover().hovered_paths, "row") != r.hover().hovered_paths.end();
    EXPECT_EQ(row_lit, !source) << source;
    std::vector<float> reds;
    for (const render::Instance& i : r.draw_list()) {
      if (i.kind() == 0 && i.fill[0] == 1.0F) reds.push_back(i.fill[3]);
    }
    EXPECT_TRUE(reds.empty()) << source << ": hovered, the time is gone";
  }
}

// Hover is an amount that moves: under the pointer a row's hover rises over several frames, and
// its hover group's members cross-fade with it (the resting time out, the Copy button in), never
// by half their opacity in one frame; with reduced motion it shows at once. Leaving fades it back.
TEST(LayerScopes, HoverRisesOverFramesAndAGroupsMembersFadeWithIt) {
  for (const bool reduced : {false, true}) {
    Harness<Recording> h(Recording{}, [](Recording&) {
      el::El time = el::group().key("rest").size(40, 40).group_opacity(1.0F, 0.0F);
      el::El copy = el::group().key("copy").size(40, 40).group_opacity(0.0F, 1.0F);
      return el::group().child(el::group().key("row").size(200, 100).hover_bg({0, 0, 1, 0.5F}).child(
          std::move(time).child(el::group().key("time").size(20, 20).bg({1, 0, 0, 1}))).child(
          std::move(copy).child(el::group().key("button").size(20, 20).bg({0, 1, 0, 1}))));
    });
    RuntimeCore& r = h.runtime();
    r.set_reduced_motion(reduced);
    h.advance(0.0);
    const auto amount = [&] { return r.motion().shown_amount(r.arena().nodes.at(*r.find_path("row")).id, 73); };
    const auto mixes = [&] {
      return std::pair{PaintSteps::group_mix(r, *r.find_path("row/rest/time")), PaintSteps::group_mix(r, *r.find_path("row/copy/button"))};
    };
    EXPECT_EQ(mixes(), (std::pair{1.0F, 0.0F})) << "at rest the time shows and the button does not";
    h.move(150, 50);
    std::vector<float> seen;
    for (int frame = 0; frame < 20; ++frame) {
      h.advance(1.0 / 60.0);
      seen.push_back(amount());
      const auto [rest, copy] = mixes();
      EXPECT_FLOAT_EQ(rest + copy, 1.0F) << "frame " << frame << ": the two cross-fade";
      EXPECT_FLOAT_EQ(copy, seen.back()) << "frame " << frame << ": the button shows at the row's hover";
    }
    EXPECT_EQ(seen.back(), 1.0F) << reduced;
    if (reduced) {
      EXPECT_EQ(seen.front(), 1.0F) << "reduced motion shows hover at once";
      continue;
    }
    const std::size_t between = static_cast<std::size_t>(std::ranges::count_if(seen, [](float v) { return v > 0.0F && v < 1.0F; }));
    EXPECT_GE(between, 3U) << "the hover rises over frames";
    for (std::size_t k = 1; k < seen.size(); ++k) {
      EXPECT_GE(seen[k], seen[k - 1]) << k;
      EXPECT_LT(seen[k] - seen[k - 1], 0.5F) << k << ": no blink";
    }
    h.leave();
    h.advance(1.0 / 60.0);
    EXPECT_GT(amount(), 0.0F) << "leaving fades the hover out, not at once";
    EXPECT_TRUE(r.frame().animating) << "frames are asked for while the hover moves";
    for (int frame = 0; frame < 30; ++frame) h.advance(1.0 / 60.0);
    EXPECT_EQ(amount(), 0.0F);
    EXPECT_FALSE(r.frame().animating) << "at rest again, nothing asks for frames";
  }
}

// A rebuild that leaves no hover group drops the hover progress kept for the last tree: a menu
// fading out after the rebuild sits past the new tree's end, and its items would otherwise read
// their group from the old tree's places, which the rebuilt tree no longer has.
TEST(LayerScopes, AMenuFadingOutWhileTheTreeIsRebuiltReadsNoHoverOfTheOldTree) {
  struct Page {
    bool rich = true;
  };
  Harness<Page> h(Page{}, [](Page& p) {
    el::El root = el::group().column().size(400, 300);
    if (!p.rich) return std::move(root).child(el::group().key("plain").size(40, 10).bg({0, 0, 1, 1}));
    for (int k = 0; k < 12; ++k) {
      el::El group = el::group().key("row" + std::to_string(k)).size(200, 10).group_opacity(0.4F, 1.0F);
      group.visual.hover_source = true;
      std::move(root).child(std::move(group).child(el::group().size(20, 5).bg({1, 0, 0, 1})));
    }
    kivra_motion::transition::Transition fade;
    fade.exit = {0.3F, 0.0F};
    fade.exit_pose.opacity = 0.0F;
    el::El menu = el::group().key("menu").column().size(100, 60).opacity(0.9F).transition(fade);
    for (int k = 0; k < 4; ++k) std::move(menu).child(el::group().key("item" + std::to_string(k)).size(100, 10).bg({0, 1, 0, 1}));
    return std::move(root).child(std::move(menu));
  });
  h.advance(0.0);
  h.advance(0.016);
  RuntimeCore& r = h.runtime();
  ASSERT_GT(r.paint().paint_scratch.hover.size(), 20U);
  h.with_tx([](Page& p, el::tx::Tx&) { p.rich = false; });
  for (int frame = 0; frame < 6; ++frame) {
    h.advance(0.016);
    EXPECT_LE(r.paint().paint_scratch.hover.size(), r.commit().retained_tree.nodes.size())
        << "frame " << frame << ": hover progress is only kept for the tree that was built";
  }
  std::size_t leaving = 0;
  for (const types::Node& n : r.arena().nodes) leaving += n.leaving ? 1 : 0;
  EXPECT_EQ(leaving, 5U) << "the menu and its items are still fading";
  std::size_t greens = 0;
  for (const render::Instance& i : r.draw_list()) greens += i.kind() == 0 && i.fill[1] == 1.0F ? 1 : 0;
  EXPECT_EQ(greens, 4U) << "every item is drawn while the menu fades";
}

TEST(LayerScopes, ARotatedNodeIsPaintedIntoATurnedLayer) {
  struct Case {
    const char* what;
    bool clipped_parent;
    std::vector<float> kinds;
  };
  for (const Case& c : {Case{"unclipped", false, {8, 0, 9}},
                        Case{"a bounded clip goes first into a plain layer", true, {8, 8, 0, 9, 9}}}) {
    Harness<Recording> h(Recording{}, [c](Recording&) {
      el::El bar = el::group().key("bar").size(40, 10).bg({1, 1, 1, 1});
      bar.visual.rotation = static_cast<float>(M_PI / 2);
      el::El parent = el::group().key("parent").size(60, 60).padding(10);
      if (c.clipped_parent) parent.cold_mut().clip.children = true;
      return el::group().child(std::move(parent).child(std::move(bar)));
    });
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    EXPECT_EQ(kinds_of(r), c.kinds) << c.what;
    const render::Instance& turned = r.draw_list()[c.clipped_parent ? 1 : 0];
    EXPECT_FLOAT_EQ(turned.border[1], static_cast<float>(M_PI / 2)) << c.what;
    EXPECT_EQ(turned.border[2], 30.0F) << "it turns about its centre";
    // On screen the bar stands upright.
    const render::Vec4 screen = r.paint().paint_scratch.screen.at(*r.find_path("parent/bar"));
    EXPECT_NEAR(screen[2], 10.0F, 1e-4) << c.what;
    EXPECT_NEAR(screen[3], 40.0F, 1e-4) << c.what;
  }
}

TEST(LayerScopes, ABackdropBlurredPanelReservesItsSlotUnderItsBox) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    el::El panel = el::group().key("panel").size(40, 20).bg({1, 1, 1, 0.5F});
    panel.cold_mut().backdrop_blur = 12;
    panel.visual.radii[0] = 16;
    return el::group().child(std::move(panel));
  });
  h.advance(0.0);
  const RuntimeCore& r = h.runtime();
  EXPECT_EQ(kinds_of(r), (std::vector<float>{13, 0}));
  EXPECT_EQ(r.draw_list()[0].params[0], 12.0F) << "the blur radius in device pixels";
  EXPECT_EQ(r.draw_list()[0].rect, r.draw_list()[1].rect);
}

}  // namespace
}  // namespace kivra::runtime
