#include "kivra/render/instance.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <limits>

namespace kivra::render {
namespace {

TEST(RenderInstance, IsEightWordsInAttributeOrder) {
  EXPECT_EQ(sizeof(Instance), 128U);
  const std::size_t offsets[] = {offsetof(Instance, rect),   offsetof(Instance, radii), offsetof(Instance, fill),
                                 offsetof(Instance, border), offsetof(Instance, params), offsetof(Instance, uv),
                                 offsetof(Instance, clip),   offsetof(Instance, fade)};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(offsets[i], 16 * i) << "word " << i;
  const Instance plain;
  EXPECT_EQ(plain.clip, kNoClip);
  EXPECT_EQ(plain.fade, (std::array<std::uint32_t, 4>{}));
}

TEST(RenderInstance, HalfFloatsRoundToNearestEven) {
  struct Case {
    float value;
    std::uint16_t bits;
  };
  for (const Case c : {Case{0.0F, 0x0000}, Case{1.0F, 0x3C00}, Case{-2.0F, 0xC000}, Case{0.5F, 0x3800},
                       Case{65504.0F, 0x7BFF}, Case{1.0F + 1.0F / 2048.0F, 0x3C00}, Case{1.0F + 3.0F / 2048.0F, 0x3C02},
                       Case{std::ldexp(1.0F, -24), 0x0001}, Case{std::ldexp(1.0F, -14), 0x0400}}) {
    EXPECT_EQ(half_bits(c.value), c.bits) << c.value;
  }
}

TEST(RenderInstance, ClipRadiiPackIntoOneWord) {
  const Vec4 clip{0, 0, 100, 40};
  struct Case {
    const char* what;
    Vec4 radii;
    std::uint32_t word;
  };
  const Case cases[] = {
      {"rectangular", {0, 0, 0, 0}, 0U},
      {"one radius", {8, 8, 8, 8}, std::bit_cast<std::uint32_t>(8.0F)},
      {"continuous", {-8, -8, -8, -8}, std::bit_cast<std::uint32_t>(-8.0F)},
      {"limited to half the shorter side", {50, 50, 50, 50}, std::bit_cast<std::uint32_t>(20.0F)},
      {"four corners in half pixels", {1, 2, 3, 4}, 2U | (4U << 7) | (6U << 14) | (8U << 21) | (3U << 29)},
      {"continuous corners", {-1, 2, 3, 4}, 2U | (4U << 7) | (6U << 14) | (8U << 21) | (3U << 29) | (1U << 31)},
  };
  for (const Case& c : cases) EXPECT_EQ(pack_clip_radii(clip, c.radii), c.word) << c.what;
  // Past 63.5 the unit is two pixels.
  const Vec4 big{0, 0, 400, 400};
  EXPECT_EQ(pack_clip_radii(big, {100, 0, 0, 0}), 50U | (3U << 29) | (1U << 28));
}

TEST(RenderInstance, FadesPackWidthsAndHardEdgeFractions) {
  const Vec4 ramp{0, 0, 100, 100};
  const auto words = pack_fade({10, 0, -4, std::numeric_limits<float>::quiet_NaN()}, ramp, {5, 0, 100, 90});
  EXPECT_EQ(words[0], std::uint32_t{half_bits(10)});
  EXPECT_EQ(words[1] & 0xFFFFU, std::uint32_t{half_bits(-4)});
  EXPECT_EQ(words[2] & 0xFFU, 128U) << "the clip lies half a width inside the left ramp";
  EXPECT_EQ((words[2] >> 8) & 0xFFU, 0U) << "no fade on top";
  EXPECT_EQ((words[2] >> 16) & 0xFFU, 0U);
  EXPECT_EQ(words[2] >> 24, 0U) << "a NaN width is no fade";
  EXPECT_EQ(words[3], 0U);
}

TEST(RenderInstance, LayerScopeRecords) {
  const Instance begin = Instance::begin_layer({0, 0, 50, 50}, {0, 0, 50, 50}, LayerStyle{1.5F, 100.0F, 6.0F, true});
  EXPECT_EQ(begin.params, (Vec4{1.0F, 8.0F, 64.0F, 0.0F}));
  EXPECT_EQ(begin.fill, (Vec4{0, 0, 0, 1}));
  EXPECT_EQ(begin.fade[3], std::bit_cast<std::uint32_t>(6.0F));
  EXPECT_EQ(Instance::begin_layer({}, kNoClip, LayerStyle{-1.0F, -2.0F, 0.0F, false}).fill[3], 0.0F);
  EXPECT_EQ(end_layer().kind(), 9.0F);
  Instance rounded = begin;
  Instance::round_clip_corners(rounded, {0, 0, 0, 0});
  EXPECT_EQ(rounded.fade[3], 0U);
}

}  // namespace
}  // namespace kivra::render

namespace kivra::render {
namespace {

TEST(RenderInstance, PackingAtItsEdges) {
  const Vec4 clip{0, 0, 200, 200};
  EXPECT_EQ(pack_clip_radii(clip, {4, 4, 4, 4}), std::bit_cast<std::uint32_t>(4.0F));
  EXPECT_EQ(pack_clip_radii(clip, {4, 8, 0, 0}), 8U | (16U << 7) | (3U << 29)) << "half-pixel units";
  EXPECT_EQ(pack_clip_radii(clip, {64, 8, 0, 0}), 32U | (4U << 7) | (3U << 29) | (1U << 28)) << "2-pixel units";
  EXPECT_EQ(pack_clip_radii(clip, {4, -8, 0, 0}) >> 31, 1U) << "one continuous corner makes all four";

  const Vec4 ramp{0, 0, 100, 100};
  struct Case {
    const char* what;
    float width;
    float clip_left;
    std::uint32_t byte;
  };
  for (const Case c : {Case{"no fade", 0, 5, 0}, Case{"on the ramp's start", 10, 0, 0},
                       Case{"a full width inside", 10, 10, 255}, Case{"outside", 10, -5, 0}}) {
    const auto words = pack_fade({c.width, 0, 0, 0}, ramp, {c.clip_left, 0, 100, 100});
    EXPECT_EQ(words[2] & 0xFFU, c.byte) << c.what;
    if (c.width == 0) {
      EXPECT_EQ(words[0] & 0xFFFFU, 0U) << c.what;
    }
  }
  const Instance begin = Instance::begin_layer({}, kNoClip, LayerStyle{-1.0F, 100.0F, 0.0F, false});
  EXPECT_EQ(begin.fill[3], 0.0F);
  EXPECT_EQ(begin.params[2], 64.0F);
}

TEST(RenderInstance, ClosingAScopeFoldsWhatNeedsNoIsolation) {
  const Instance child = [] {
    Instance out;
    out.rect = {0, 0, 10, 10};
    out.fill = {0.4F, 0.2F, 0.2F, 0.8F};
    out.border = {0.2F, 0, 0, 0.2F};
    return out;
  }();
  struct Case {
    const char* what;
    LayerStyle style;
    Vec4 clip;
    std::size_t children;
    bool folds;
  };
  const Case cases[] = {
      {"one unclipped child at half opacity", LayerStyle{0.5F, 0, 0, false}, {0, 0, 5, 5}, 1, true},
      {"an additive child", LayerStyle{0.5F, 0, 0, true}, kNoClip, 1, false},
      {"a blurred child", LayerStyle{1.0F, 2, 0, false}, kNoClip, 1, false},
      {"two children", LayerStyle{0.5F, 0, 0, false}, kNoClip, 2, false},
      {"a rounded clip over an unclipped child", LayerStyle{0.5F, 0, 4, false}, {0, 0, 5, 5}, 1, false},
  };
  for (const Case& c : cases) {
    std::vector<Instance> records{child, Instance::begin_layer({0, 0, 10, 10}, c.clip, c.style)};
    std::vector<std::uint32_t> ids{1, 2};
    for (std::size_t i = 0; i < c.children; ++i) {
      records.push_back(child);
      ids.push_back(3);
    }
    end_layer(records, {}, ids, 1, 0);
    bool scoped = false;
    for (const Instance& r : records) scoped = scoped || r.kind() == 8.0F || r.kind() == 9.0F;
    EXPECT_EQ(!scoped, c.folds) << c.what;
    EXPECT_EQ(ids.size(), records.size()) << c.what;
    if (c.folds) {
      ASSERT_EQ(records.size(), 2U) << c.what;
      EXPECT_EQ(records[1].fill, (Vec4{0.2F, 0.1F, 0.1F, 0.4F})) << c.what;
      EXPECT_EQ(records[1].border, (Vec4{0.1F, 0, 0, 0.1F})) << c.what;
      EXPECT_EQ(records[1].clip, c.clip) << "the child takes over the scope's clip";
    }
  }
  std::vector<Instance> records{Instance::begin_layer({}, {0, 0, 5, 5}, LayerStyle{0.5F, 0, 0, false})};
  std::vector<ScopeEffect> effects{ScopeEffect{kNoClip, {}, 2, 0.8F}};
  std::vector<std::uint32_t> ids;
  end_layer(records, effects, ids, 0, 0);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(effects[0].opacity, 0.4F);
  EXPECT_EQ(effects[0].depth, 1U);
  EXPECT_EQ(effects[0].clip, (Vec4{0, 0, 5, 5}));
}

}  // namespace
}  // namespace kivra::render
