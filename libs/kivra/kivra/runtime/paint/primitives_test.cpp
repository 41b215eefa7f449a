#include "kivra/runtime/paint/primitives.hpp"

#include <gtest/gtest.h>

namespace kivra::runtime {
namespace {

using render::Vec4;

TEST(PaintPrimitives, PremultipliesWithOptionalSrgbEncoding) {
  struct Case {
    Vec4 color;
    bool srgb;
    float opacity;
    Vec4 out;
  };
  for (const Case& c : {Case{{1, 0.5F, 0, 0.5F}, false, 0.5F, {0.25F, 0.125F, 0, 0.25F}},
                        Case{{1, 0.5F, 0, 0.5F}, true, 0.5F, {0.25F, 0.183839F, 0, 0.25F}},
                        Case{{0.002F, 0, 0, 1}, true, 1, {0.02584F, 0, 0, 1}}}) {
    const Vec4 got = blend::premul(c.color, c.srgb, c.opacity);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.out[i], 1e-5) << i << (c.srgb ? " srgb" : "");
  }
}

TEST(PaintPrimitives, AtlasPagesAndGlyphs) {
  const auto at = blend::atlas_place(5000.5F);
  EXPECT_EQ(at.page, 2U);
  EXPECT_FLOAT_EQ(at.row, 904.5F);
  const render::Instance g = blend::glyph(blend::AtlasQuad{{1, 2, 8, 12}, {}, 30, 5000.5F}, {1, 1, 1, 1},
                                          render::kNoClip, {});
  EXPECT_EQ(g.params, (Vec4{0, 2, 3, 1})) << "the page word is the page plus one";
  EXPECT_EQ(g.uv, (Vec4{30, 904.5F, 0, 0}));
  EXPECT_EQ(g.rect, (Vec4{1, 2, 8, 12}));
}

TEST(PaintPrimitives, IconsArePixelExactOnlyOnWholePixelsAtTheirCellSize) {
  struct Case {
    const char* what;
    float x;
    float size;
    float rotation;
    Vec4 rect;
    Vec4 uv;
  };
  const Case cases[] = {
      {"pixel-exact", 10.001F, 24, 0, {10, 20, 24, 24}, {100, 40, 0, 0}},
      {"off the pixel", 10.01F, 24, 0, {9.01F, 19, 26, 26}, {99, 39, 26, 26}},
      {"scaled", 10, 48, 0, {8, 18, 52, 52}, {99, 39, 26, 26}},
      {"turned", 10, 24, 0.5F, {9, 19, 26, 26}, {99, 39, 26, 26}},
  };
  for (const Case& c : cases) {
    const auto inst = blend::icon_inst(blend::AtlasQuad{{}, 24.0F, 100, 40}, c.x, 20, {1, 1, 1, 1}, render::kNoClip,
                                       {}, c.size, c.rotation);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(inst.rect[i], c.rect[i], 1e-4) << c.what;
      EXPECT_NEAR(inst.uv[i], c.uv[i], 1e-4) << c.what;
    }
    EXPECT_EQ(inst.params[0], c.rotation) << c.what;
    EXPECT_EQ(inst.params[1], 2.0F) << c.what;
  }
}

TEST(PaintPrimitives, RectanglesAndZoomedGlyphs) {
  const Vec4 clip{0, 0, 50, 50};
  const auto r = paint_helpers::rect_inst({1, 2, 3, 4}, {0.5F, 0, 0, 0.5F}, clip, {2, 0, 0, 0}, 6);
  EXPECT_EQ(r.radii, (Vec4{6, 6, 6, 6}));
  EXPECT_EQ(r.params, (Vec4{0, 0, 0, 1}));
  EXPECT_EQ(r.clip, clip);
  EXPECT_EQ(r.fade, render::pack_fade({2, 0, 0, 0}, clip, clip));

  const auto g = blend::glyph(blend::AtlasQuad{{10, 5, 8, 12}, {}, 0, 0}, {1, 1, 1, 1}, render::kNoClip, {});
  const auto z = paint_helpers::zoom_glyph(g, 100, 50, 0, 0, 2);
  EXPECT_EQ(z.rect, (Vec4{120, 60, 16, 24}));
  EXPECT_EQ(z.uv[2], 8.0F);
  EXPECT_EQ(z.uv[3], 12.0F);
  const auto same = paint_helpers::zoom_glyph(g, 3, 3, 3, 3, 1);
  EXPECT_EQ(same.rect, g.rect);
  EXPECT_EQ(same.uv, g.uv) << "an unmoved glyph keeps sampling one to one";
}

}  // namespace
}  // namespace kivra::runtime
