#include "kivra/text/atlas.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kivra::text::atlas {
namespace {

std::vector<std::uint8_t> ink(std::uint32_t w, std::uint32_t h) { return std::vector<std::uint8_t>(std::size_t{w} * h, 200); }

std::optional<AtlasGlyph> put(Atlas& a, std::uint32_t w, std::uint32_t h) { return a.insert(w, h, ink(w, h), 0, 0); }

// An atlas holds its page's pixels only once a mask goes in: a refused mask or an invalidation
// makes none, and the first mask makes a zeroed page around its own rows.
TEST(GlyphAtlas, PageIsMadeWithItsFirstMask) {
  Atlas a;
  const auto& page = a.resources().glyph_pages[0];
  EXPECT_TRUE(page.pixels.empty());
  EXPECT_EQ((std::pair{page.width, page.height}), (std::pair{kPageSize, kPageSize}));
  EXPECT_FALSE(put(a, 2047, 1));
  a.invalidate();
  a.begin_frame(0);
  EXPECT_TRUE(page.pixels.empty());
  ASSERT_TRUE(put(a, 3, 2));
  ASSERT_EQ(page.pixels.size(), std::size_t{kPageSize} * kPageSize);
  EXPECT_EQ(page.pixels[1 * kPageSize + 1], 200);
  EXPECT_EQ(page.pixels[kPageSize * kPageSize - 1], 0);
}

// A released atlas holds one page without pixels and no placement, under a new epoch (so cached
// paints look their glyphs up again); what goes in next lands at the page's start.
TEST(GlyphAtlas, ReleaseLeavesOneEmptyPageAndForgetsEveryPlacement) {
  Atlas a;
  ASSERT_TRUE(put(a, 2046, 2046));
  a.glyphs[GlyphKey{}] = put(a, 4, 4);
  ASSERT_TRUE(a.glyphs[GlyphKey{}]);
  ASSERT_EQ(a.extra_pages(), 1U) << "the full main page grew the atlas";
  a.glyphs[GlyphKey{.glyph = 7}] = std::nullopt;  // no ink
  const auto epoch = a.epoch();
  a.release();
  EXPECT_EQ(a.extra_pages(), 0U);
  ASSERT_EQ(a.resources().glyph_pages.size(), 1U);
  EXPECT_TRUE(a.resources().glyph_pages[0].pixels.empty());
  EXPECT_GT(a.epoch(), epoch);
  EXPECT_FALSE(a.glyphs.contains(GlyphKey{}));
  EXPECT_TRUE(a.glyphs.contains(GlyphKey{.glyph = 7})) << "a glyph without ink needs no page";
  const auto again = put(a, 3, 2);
  ASSERT_TRUE(again);
  EXPECT_EQ((std::tuple{again->x, again->y, again->page}), (std::tuple{1U, 1U, std::uint16_t{0}}));
  EXPECT_EQ(a.resources().glyph_pages[0].pixels[1 * kPageSize + 1], 200);
}

TEST(GlyphAtlas, ShelvesWithGuttersAndRefusesWhatCannotFit) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    bool fits;
  };
  for (const Case& c : {Case{"largest", 2046, 2046, true}, Case{"one too wide", 2047, 1, false},
                        Case{"empty", 0, 5, false}}) {
    Atlas a;
    const auto placed = put(a, c.w, c.h);
    EXPECT_EQ(placed.has_value(), c.fits) << c.name;
    if (placed) {
      EXPECT_EQ((std::pair{placed->x, placed->y}), (std::pair{1U, 1U})) << c.name;
    }
  }
  Atlas a;
  EXPECT_EQ(put(a, 100, 20)->x, 1U);
  EXPECT_EQ(put(a, 100, 20)->x, 102U);
  const auto next_row = put(a, 1900, 10);
  ASSERT_TRUE(next_row);
  EXPECT_EQ((std::pair{next_row->x, next_row->y}), (std::pair{1U, 22U}));
  // The mask is written with zero gutters, and its rows are marked for upload.
  const auto& page = a.resources().glyph_pages[0];
  EXPECT_EQ(page.pixels[1 * kPageSize + 1], 200);
  EXPECT_EQ(page.pixels[1 * kPageSize + 101], 0);
  EXPECT_EQ(page.pixels[21 * kPageSize + 1], 0);
  EXPECT_TRUE(page.dirty);
  EXPECT_EQ(page.first_dirty_row, 0U);
  EXPECT_EQ(page.end_dirty_row, 33U);
  EXPECT_EQ(a.inserts(), 3U);
}

TEST(GlyphAtlas, AFullPageInUseGrowsTheAtlasAndAnIdleOneIsRecycled) {
  Atlas a;
  ASSERT_TRUE(put(a, 2046, 2046));
  a.glyphs.emplace(GlyphKey{.glyph = 1}, AtlasGlyph{1, 1, 2046, 2046, 0, 0, 0});
  a.glyphs.emplace(GlyphKey{.glyph = 2}, std::nullopt);
  const auto grown = put(a, 10, 10);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->page, 1U) << "the main page is drawn from this frame";
  EXPECT_EQ((std::pair{grown->x, grown->y}), (std::pair{1U, 1U}));
  EXPECT_EQ(a.extra_pages(), 1U);

  // Two frames later the main page is idle: it is cleared and reused, its placements forgotten,
  // the glyph without ink still remembered.
  a.begin_frame(0);
  a.begin_frame(0);
  ASSERT_TRUE(put(a, 10, 2040));  // page 1's row is now as tall as the page
  const auto recycled = put(a, 2040, 2000);
  ASSERT_TRUE(recycled);
  EXPECT_EQ(recycled->page, 0U);
  EXPECT_FALSE(a.glyphs.contains(GlyphKey{.glyph = 1}));
  EXPECT_TRUE(a.glyphs.contains(GlyphKey{.glyph = 2}));
  EXPECT_GE(a.clears(), 1U);
}

TEST(GlyphAtlas, SevenExtraPagesInUseRefuseAndAPinnedPageSurvivesTheFrameStart) {
  Atlas a;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(put(a, 2046, 2046)) << i;
  EXPECT_EQ(a.extra_pages(), kMaxExtraPages);
  EXPECT_FALSE(put(a, 10, 10)) << "every page is drawn from this frame";
  // A frame that drew nothing trims the extra pages, but a pinned one stays, is not cleared and
  // counts as used.
  a.begin_frame(0);
  a.begin_frame(1U << 2);
  EXPECT_GE(a.extra_pages(), 2U);
  EXPECT_FALSE(a.pages()[2].empty());
  EXPECT_TRUE(a.pages()[2].used_this_frame);
  a.invalidate();
  for (const auto& page : a.resources().glyph_pages) EXPECT_EQ(page.end_dirty_row, kPageSize);
}

}  // namespace
}  // namespace kivra::text::atlas
