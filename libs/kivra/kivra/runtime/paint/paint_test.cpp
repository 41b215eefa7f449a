#include <gtest/gtest.h>

#include "kivra/el/visual.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

std::size_t paint_count(const RuntimeCore& r, float kind) {
  std::size_t n = 0;
  for (const render::Instance& i : r.draw_list()) n += i.kind() == kind ? 1 : 0;
  return n;
}

TEST(PaintBuild, AnEmptyTreeGivesEmptyListsAndAbsentNodesDrawNothing) {
  Harness<Recording> empty(Recording{}, [](Recording&) { return el::group(); });
  empty.advance(0.0);
  EXPECT_EQ(empty.display_text(), "");

  Harness<Recording> h(Recording{}, [](Recording&) {
    return el::group().child(el::group().key("box").size(50, 50).bg({1, 0, 0, 1}).on_press({})).child(
        el::group().key("other").size(50, 50).bg({0, 1, 0, 1}).help("tip"));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  EXPECT_EQ(paint_count(r, 0), 2U);
  EXPECT_EQ(r.display.hits.size(), 1U);
  EXPECT_EQ(r.display.help.size(), 1U);
  r.scene.unmount(r.nodes.at(*r.find_path("box")).id);
  r.scene.unmount(r.nodes.at(*r.find_path("other")).id);
  h.advance(0.01);
  EXPECT_EQ(paint_count(r, 0), 0U) << "nodes absent from the scene draw nothing";
  EXPECT_TRUE(r.display.hits.empty());
  EXPECT_TRUE(r.display.help.empty());
}

TEST(PaintBuild, NearlyTransparentNodesAndTheirChildrenDrawNothing) {
  struct Case {
    float opacity;
    std::size_t rects;
  };
  for (const Case c : {Case{0.001F, 0}, Case{0.0005F, 0}, Case{0.0011F, 2}, Case{1.0F, 2}}) {
    Harness<Recording> h(Recording{}, [c](Recording&) {
      return el::group().child(
          el::group().size(80, 80).bg({1, 1, 1, 1}).opacity(c.opacity).child(el::group().size(20, 20).bg({0, 0, 0, 1})));
    });
    h.advance(0.0);
    EXPECT_EQ(paint_count(h.runtime(), 0), c.rects) << c.opacity;
  }
}

TEST(PaintBuild, NodesFarOutsideTheViewportAreCulledUnlessTheirBlurReachesIn) {
  struct Case {
    const char* what;
    float x;
    float blur;
    bool drawn;
  };
  // A 100 x 100 window at scale 1: a 10-point box at x = 100 + gap.
  const Case cases[] = {
      {"inside", 50, 0, true},
      {"1.5 pixels out: within the 2-pixel slack", 101.5F, 0, true},
      {"2.5 pixels out", 102.5F, 0, false},
      {"12 out with a blur of 4 reaching 12 beyond", 112.0F, 4, true},
      {"15 out with the same blur", 115.0F, 4, false},
  };
  for (const Case& c : cases) {
    Harness<Recording> h(Recording{}, [c](Recording&) {
      el::El box = el::group().absolute(c.x, 10).size(10, 10).bg({1, 0, 0, 1});
      box.visual.blur = c.blur;
      return el::group().child(std::move(box));
    }, 100, 100);
    h.advance(0.0);
    EXPECT_EQ(paint_count(h.runtime(), 0), c.drawn ? 1U : 0U) << c.what;
  }
}

TEST(PaintBuild, EveryLayerScopeEndsAndOnlyFourMaterialsBecomeRegions) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    el::El root = el::group().column();
    for (int i = 0; i < 5; ++i) {
      el::El panel = el::group().size(40, 10).opacity(0.5F).child(el::group().size(5, 5).bg({1, 1, 1, 1}));
      panel.cold_mut().material = 0;
      panel.cold_mut().material_alpha = 1.0F;
      std::move(root).child(std::move(panel).key("panel" + std::to_string(i)));
    }
    std::move(root).child(el::group().size(30, 30).clip_rounded(6).child(el::group().size(60, 60).bg({0, 0, 1, 1})));
    return root;
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  EXPECT_EQ(paint_count(r, 8), 6U) << "five translucent panels with children and one rounded clip";
  EXPECT_EQ(paint_count(r, 8), paint_count(r, 9));
  int depth = 0;
  for (const render::Instance& i : r.draw_list()) {
    depth += i.kind() == 8 ? 1 : i.kind() == 9 ? -1 : 0;
    EXPECT_GE(depth, 0);
  }
  EXPECT_EQ(depth, 0);
  ASSERT_EQ(r.display.materials.size(), paint::kMaterialLimit);
  EXPECT_EQ(r.display.materials[3].id, r.nodes.at(*r.find_path("panel3")).id) << "the first four in paint order";
}

}  // namespace
}  // namespace kivra::runtime
