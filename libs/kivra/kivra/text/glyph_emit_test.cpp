#include "kivra/text/glyph_emit.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "kivra/text/text_system.hpp"

namespace kivra::text {
namespace {

TEST(GlyphEmit, PhasesFollowTheSizeAndThePaintOffsetInQuarterPixels) {
  struct Case {
    float x, y, size, ox, oy;
    glyph_emit::Phase want;
  };
  const Case cases[] = {
      {10.30F, 5.0F, 12.0F, 0, 0, {10, 5, 0, 0}},   // three phases at 12 px
      {10.40F, 5.0F, 12.0F, 0, 0, {10, 5, 20, 0}},
      {10.95F, 5.0F, 12.0F, 0, 0, {10, 5, 40, 0}},
      {10.95F, 5.0F, 40.0F, 0, 0, {10, 5, 0, 0}},   // one phase from 33.34 px
      {10.30F, 5.0F, 12.0F, 0.1F, 0.4F, {10, 5, 0, 2}},
      {-0.5F, -0.5F, 12.0F, 0, 0, {-1, -1, 20, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glyph_emit::phase(c.x, c.y, c.size, c.ox, c.oy), c.want) << c.x << " at " << c.size;
  }
  EXPECT_EQ(glyph_emit::subpixel_steps(16.67F), 2U);
  EXPECT_EQ(glyph_emit::subpixel_steps(8.0F), 5U);
}

TEST(GlyphEmit, InkLevelsComeFromLumaAndSpansWithoutColourRepeatTheDefault) {
  struct Case {
    color::Color c;
    std::uint8_t level;
  };
  for (const Case& c : {Case{{1, 1, 1, 1}, 4}, Case{{0, 0, 0, 1}, 0}, Case{{0.5F, 0.5F, 0.5F, 1}, 2},
                        Case{{0, 1, 0, 1}, 3}, Case{{0, 0, 1, 1}, 0}}) {
    EXPECT_EQ(glyph_emit::ink_level(c.c), c.level) << c.c.g;
  }
  TextSystem system({}, {"Inter", "Inter"});
  system.set_glyph_inks({1, 1, 1, 1}, {});
  EXPECT_EQ(std::vector(system.inks().begin(), system.inks().end()), (std::vector<std::uint8_t>{4}));
  span::Span dark;
  dark.end = 2;
  dark.color = color::Color{0, 0, 0, 1};
  span::Span plain;
  plain.start = 2;
  plain.end = 4;
  const span::Span spans[] = {dark, plain};
  system.set_glyph_inks({1, 1, 1, 1}, spans);
  EXPECT_EQ(std::vector(system.inks().begin(), system.inks().end()), (std::vector<std::uint8_t>{4, 0, 4}));
}

// A laid-out word becomes one quad per inked glyph, on whole pixels, with coverage in the atlas;
// a second emission rasterises nothing again, and a band above the text emits nothing.
TEST(GlyphEmit, ALayoutBecomesAtlasQuadsOnceRasterised) {
  TextSystem system({}, {"Inter", "Inter"});
  el::text_spec::TextFont font;
  font.size = 16;
  const auto layout = system.layout_rich("Ti Ti", {}, font, hash::WrapWidth::none(), 2);
  system.set_glyph_inks({1, 1, 1, 1}, {});
  std::vector<atlas::GlyphQuad> quads;
  system.glyphs_for_layout_scaled(*layout, 10, 20, false, quads, 1);
  ASSERT_EQ(quads.size(), 4U) << "the space has no ink";
  const auto inserts = system.glyph_atlas().inserts();
  EXPECT_EQ(inserts, 2U) << "T and i, each once: the second word lands on the same phases";
  const auto& page = system.glyph_atlas().resources().glyph_pages[0];
  for (const auto& q : quads) {
    EXPECT_EQ(q.x, std::floor(q.x));
    EXPECT_GT(q.w, 0);
    EXPECT_GT(q.y, 20) << "below the origin, around the baseline";
    std::uint32_t inked = 0;
    for (std::uint32_t row = 0; row < q.h; ++row) {
      for (std::uint32_t col = 0; col < q.w; ++col) {
        inked += page.pixels[(static_cast<std::size_t>(q.v) + row) * atlas::kPageSize + static_cast<std::size_t>(q.u) + col] > 128;
      }
    }
    EXPECT_GT(inked, 0U);
  }
  quads.clear();
  system.glyphs_for_layout_scaled(*layout, 10, 20, false, quads, 1);
  EXPECT_EQ(quads.size(), 4U);
  EXPECT_EQ(system.glyph_atlas().inserts(), inserts);
  quads.clear();
  system.glyphs_in_band(*layout, 10, 20, false, quads, 1, -100, -50);
  EXPECT_TRUE(quads.empty());
}

}  // namespace
}  // namespace kivra::text
