#include <gtest/gtest.h>

#include <cmath>

#include "kivra/runtime/paint/pixel_snap.hpp"

namespace kivra::runtime::pixel_snap {
namespace {

constexpr NodeId kNode{7};

TEST(PixelGlides, ASlidingNodeGlidesLinearlyOntoItsSnappedRestingEdge) {
  // A 20-pixel box slides from x = 0.3 to its resting place at x = 10.7 over ten frames.
  Glides glides;
  const Edges rest{10.7F, 0, 30.7F, 10};
  std::vector<float> corrections;
  for (int frame = 0; frame <= 10; ++frame) {
    glides.begin_frame(frame / 60.0, {800, 600});
    const float x = 0.3F + 1.04F * static_cast<float>(frame);
    const Edges current{x, 0, x + 20, 10};
    const SnapMotion motion{{x - rest[0], 0, x - rest[0], 0}, rest, 1};
    const auto [painted, record] = glides.snapped(kNode, motion, current, current, {0, 0}, 0, nullptr, 1);
    ASSERT_TRUE(record);
    corrections.push_back(painted[0] - x);
    if (frame == 0) {
      EXPECT_NEAR(painted[0], 0.0F, 1e-5) << "the first frame keeps the correction it had at 0.3";
    }
    if (frame == 10) {
      EXPECT_EQ(painted[0], 11.0F) << "the last frame lands exactly on the snapped edge";
      EXPECT_EQ(painted[2], 31.0F);
      EXPECT_EQ(record->fractions[0], 0.0F);
    }
  }
  // From -0.3 to +0.3 in equal steps.
  for (std::size_t f = 1; f + 1 < corrections.size(); ++f) {
    EXPECT_NEAR(corrections[f] - corrections[f - 1], 0.06F, 1e-4) << f;
  }
  EXPECT_EQ(glides.glide_count(), 1U);
}

TEST(PixelGlides, StillNodesForgetTheirGlideAndCentredChildrenFollowAGlidingParent) {
  Glides glides;
  glides.begin_frame(0, {800, 600});
  const Edges rest{10, 0, 31, 21};
  const SnapMotion motion{{-5.5F, 0, -5.5F, 0}, rest, 1};
  const Edges current{4.5F, 0, 25.5F, 21};
  const auto [parent_box, parent] = glides.snapped(kNode, motion, current, current, {0, 0}, 0, nullptr, 1);
  ASSERT_TRUE(parent);
  EXPECT_NE(parent->fractions[0], 0.0F);
  // A 7-pixel child centred in the moving parent moves with it and stays centred.
  const Edges child_box{11.5F, 7, 18.5F, 14};
  const auto [child, child_record] = glides.snapped(NodeId{8}, std::nullopt, child_box, child_box, {0, 0}, 0, &*parent, 1);
  EXPECT_NEAR(child[0] - parent_box[0], parent_box[2] - child[2], 1e-4);
  EXPECT_EQ(glides.glide_count(), 2U);
  // At rest both glides are dropped again once the parent's fractions are 0.
  const SnapRecord resting = glides.still(kNode, rest, {0, 0}, nullptr);
  glides.still(NodeId{8}, {17, 7, 24, 14}, {0, 0}, &resting);
  EXPECT_EQ(glides.glide_count(), 0U);
}

TEST(PixelGlides, AFarFromLayoutBoxIsPaintedUnsnapped) {
  Glides glides;
  glides.begin_frame(0, {800, 600});
  const Edges at{4.4F, 0, 14.7F, 10};
  EXPECT_EQ(glides.snapped(kNode, std::nullopt, at, at, {0, 0}, 0, nullptr, 1).first, (Edges{4, 0, 15, 10}));
  const auto [away, record] = glides.snapped(kNode, std::nullopt, at, {6.4F, 0, 16.7F, 10}, {0, 0}, 0, nullptr, 1);
  EXPECT_EQ(away, at) << "a pixel or more from its reference the box is not snapped";
  EXPECT_FALSE(record);
}

TEST(PixelGlides, AStoppedLayerFadesItsGhostsOverATenthOfASecond) {
  struct Case {
    bool no_fade;
    std::vector<std::pair<double, float>> weights;  // (time after stopping, ghost weight)
  };
  const Case cases[] = {
      {false, {{0.0, 1.0F}, {0.05, 0.5F}, {0.1, 0.0F}}},
      {true, {{0.0, 0.0F}}},
  };
  for (const Case& c : cases) {
    Glides glides;
    const Edges at{0, 0, 100, 100};
    glides.begin_frame(0.0, {800, 600});
    glides.layer(kNode, at, at, {0, 0}, c.no_fade);
    // It moves for one frame, then stays.
    const Edges moved{5, 0, 105, 100};
    glides.begin_frame(0.016, {800, 600});
    glides.layer(kNode, moved, moved, {0, 0}, c.no_fade);
    EXPECT_EQ(glides.layer_snaps()[0].settle, 0.0F);
    for (const auto& [after, weight] : c.weights) {
      glides.begin_frame(0.016 + after, {800, 600});
      const std::uint32_t index = glides.layer(kNode, moved, moved, {0, 0}, c.no_fade);
      const LayerSnap& snap = glides.layer_snaps().at(index - 1);
      EXPECT_NEAR(snap.weights[0], weight, 1e-4) << c.no_fade << " at " << after;
      EXPECT_NEAR(snap.settle, 1.0F - weight, 1e-4);
      if (weight > 0) {
        EXPECT_EQ(snap.transforms[0][1], -5.0F) << "the ghost maps the layer back where it was";
      }
    }
  }
}

TEST(PixelGlides, EntriesOfVanishedNodesGoAfter120Frames) {
  Glides glides;
  glides.begin_frame(0, {800, 600});
  glides.layer(kNode, {0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0}, false);
  glides.glide(kNode, SnapMotion{{1, 0, 1, 0}, {0, 0, 10, 10}, 1}, {1, 0, 11, 10}, {0, 0}, nullptr);
  for (int frame = 1; frame < 120; ++frame) glides.begin_frame(frame, {800, 600});
  EXPECT_EQ(glides.glide_count(), 1U);
  EXPECT_EQ(glides.layer_count(), 1U);
  glides.begin_frame(120, {800, 600});
  EXPECT_EQ(glides.glide_count(), 0U);
  EXPECT_EQ(glides.layer_count(), 0U);
}

TEST(PixelGlides, MotionFromTheScenesRestingBox) {
  EXPECT_FALSE(motion({0, 0, 10, 10}, std::nullopt, false, false, 2)) << "without a resting box a node is still";
  EXPECT_FALSE(motion({0, 0, 10, 10}, Edges{1, 1, 11, 11}, true, false, 2));
  const auto m = motion({0, 0, 10, 12}, Edges{1, 1, 11, 11}, false, true, 2);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->displacement, (Edges{-2, -2, -2, -2})) << "the bottom follows the top";
}

}  // namespace
}  // namespace kivra::runtime::pixel_snap
