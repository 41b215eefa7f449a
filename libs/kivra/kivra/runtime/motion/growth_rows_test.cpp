// A list that gains a row shows its new height growing on its growth track: in the arena's paint
// and through the real renderer on lavapipe, its bottom edge between the old and the new height
// 50 ms after the row came, and at the new height once the track has settled.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/testing/gpu_frame.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/motion/steps.hpp"

namespace kivra::runtime {
namespace {

constexpr std::uint32_t kGrowWidth = 120;
constexpr std::uint32_t kGrowHeight = 140;
constexpr float kRow = 20.0F;

struct GrowRows {
  int count = 3;
};

el::El grow_rows_view(GrowRows& s) {
  std::vector<el::El> rows;
  for (int i = 0; i < s.count; ++i) {
    el::El row = el::group().key("r" + std::to_string(i)).size(100, kRow).bg({1, 0, 0, 1});
    row.style.set_flex_shrink(0.0F);
    rows.push_back(std::move(row));
  }
  el::El list = el::group().key("list").w(100).column().bg({0, 0, 1, 1}).growth(el::GrowthSpec{0, 0.3F, 0.0F, {}});
  return el::group().size(kGrowWidth, kGrowHeight).column().bg({1, 1, 1, 1}).child(std::move(list).children(std::move(rows)));
}

struct GrowingList {
  testing::Harness<GrowRows> h{GrowRows{}, grow_rows_view, kGrowWidth, kGrowHeight};
  GrowingList() { h.advance(0.0); }
  RuntimeCore& r() { return h.runtime(); }
  const growth::GrowTrack& track() { return r().growth().grow_tracks.at(r().arena().nodes[*r().find_path("list")].id); }
  void add_row() {
    h.state().count = 4;
    r().request_rebuild();
    h.advance(0.0);
  }
};

TEST(GrowthRows, AListThatGainsARowGrowsToItsNewHeightOnItsTrack) {
  GrowingList g;
  EXPECT_EQ(g.track().current, 3 * kRow);
  EXPECT_TRUE(g.track().at_rest());
  g.add_row();
  EXPECT_EQ(g.track().target, 4 * kRow);
  EXPECT_EQ(g.track().current, 3 * kRow) << "no time has passed";
  EXPECT_TRUE(MotionSteps::moves_with_ancestors(g.r(), *g.r().find_path("list/r3"))) << "its rows ride along";
  g.h.advance(0.05);
  EXPECT_GT(g.track().current, 3 * kRow);
  EXPECT_LT(g.track().current, 4 * kRow);
  for (int k = 0; k < 120 && !g.track().at_rest(); ++k) g.h.advance(1.0 / 60.0);
  EXPECT_TRUE(g.track().at_rest());
  EXPECT_EQ(g.track().current, 4 * kRow);
}

// The last row of pixels down the middle column that is not the white background.
int list_bottom_edge(const std::vector<std::uint8_t>& rgba) {
  int edge = -1;
  for (std::uint32_t y = 0; y < kGrowHeight; ++y) {
    const std::size_t at = (static_cast<std::size_t>(y) * kGrowWidth + 50) * 4;
    if (rgba[at] != 255 || rgba[at + 1] != 255 || rgba[at + 2] != 255) edge = static_cast<int>(y);
  }
  return edge;
}

TEST(GrowthRowsOnGpu, TheListsBottomEdgeMovesBetweenItsHeightsAndLandsOnTheNewOne) {
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  GrowingList g;
  EXPECT_EQ(list_bottom_edge(testing::draw_on_gpu(*gpu, g.r(), kGrowWidth, kGrowHeight, "three rows")), 3 * kRow - 1);
  g.add_row();
  g.h.advance(0.05);
  const int moving = list_bottom_edge(testing::draw_on_gpu(*gpu, g.r(), kGrowWidth, kGrowHeight, "growing"));
  EXPECT_GT(moving, 3 * kRow - 1);
  EXPECT_LT(moving, 4 * kRow - 1);
  for (int k = 0; k < 120 && !g.track().at_rest(); ++k) g.h.advance(1.0 / 60.0);
  EXPECT_EQ(list_bottom_edge(testing::draw_on_gpu(*gpu, g.r(), kGrowWidth, kGrowHeight, "grown")), 4 * kRow - 1);
  g.h.advance(1.0 / 60.0);
  EXPECT_EQ(list_bottom_edge(testing::draw_on_gpu(*gpu, g.r(), kGrowWidth, kGrowHeight, "settled")), 4 * kRow - 1);
}

}  // namespace
}  // namespace kivra::runtime
