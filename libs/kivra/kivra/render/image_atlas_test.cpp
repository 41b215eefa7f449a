#include "kivra/render/image_atlas.hpp"

#include <gtest/gtest.h>

namespace kivra::render {
namespace {

std::shared_ptr<const pixels::Pixels> image(std::uint32_t w, std::uint32_t h, std::uint8_t value = 200) {
  auto p = std::make_shared<pixels::Pixels>();
  p->width = w;
  p->height = h;
  p->rgba.assign(std::size_t{w} * h * 4, value);
  return p;
}

TEST(ImageAtlasPlace, ImagesItCannotHoldArePlacedNowhere) {
  struct Case {
    const char* what;
    std::shared_ptr<const pixels::Pixels> pixels;
  };
  auto short_rows = std::make_shared<pixels::Pixels>();
  short_rows->width = 4;
  short_rows->height = 4;
  short_rows->rgba.assign(15, 0);
  const Case cases[] = {
      {"no image", nullptr},
      {"an empty image", image(0, 0)},
      {"a side over 8192", image(9000, 10)},
      {"rows shorter than the size", short_rows},
  };
  for (const Case& c : cases) {
    ImageAtlas atlas;
    EXPECT_FALSE(atlas.place(c.pixels, 10, 10)) << c.what;
    EXPECT_TRUE(atlas.pages.empty()) << c.what;
  }
}

TEST(ImageAtlasPlace, OneImageIsCopiedOnceAcrossFramesAndOnlyItsRowsAreDirty) {
  ImageAtlas atlas;
  const auto first = image(100, 30, 7);
  const auto second = image(50, 20, 9);
  ASSERT_EQ(atlas.place(first, 100, 30), (ImagePlacement{0, 0, 100, 30, 0, true}));
  ASSERT_EQ(atlas.pages.size(), 1U);
  AtlasPage& page = atlas.pages[0];
  EXPECT_EQ(page.width, kImagePageSize);
  EXPECT_TRUE(page.dirty);
  EXPECT_EQ(page.end_dirty_row, 30U);
  EXPECT_EQ(page.pixels[(std::size_t{29} * page.width + 99) * 4], 7) << "the last texel is copied";
  EXPECT_EQ(page.pixels[(std::size_t{29} * page.width + 100) * 4], 0) << "and nothing beside it";
  page.dirty = false;  // the renderer uploaded the page
  atlas.end_frame();

  EXPECT_EQ(atlas.place(first, 100, 30), (ImagePlacement{0, 0, 100, 30, 0, true}));
  EXPECT_FALSE(atlas.pages[0].dirty) << "a placed image is not copied again";
  EXPECT_EQ(atlas.place(second, 50, 20), (ImagePlacement{100, 0, 50, 20, 0, true}));
  EXPECT_TRUE(atlas.pages[0].dirty);
  EXPECT_EQ(atlas.pages[0].first_dirty_row, 0U);
  EXPECT_EQ(atlas.pages[0].end_dirty_row, 20U) << "only the new image's rows";
}

TEST(ImageAtlasPlace, SmallImagesFillShelvesAndALargeOneGetsAPageOfItsOwnSize) {
  ImageAtlas atlas;
  std::vector<std::shared_ptr<const pixels::Pixels>> held;
  for (std::uint32_t i = 0; i < 11; ++i) {
    held.push_back(image(100, 100));
    const auto at = atlas.place(held.back(), 100, 100);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->x, i < 10 ? i * 100 : 0U) << i;
    EXPECT_EQ(at->y, i < 10 ? 0U : 100U) << "the eleventh starts a new shelf";
  }
  const auto large = image(2000, 100);
  const auto at = atlas.place(large, 2000, 100);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->page, 1U);
  EXPECT_EQ(atlas.pages[1].width, 2000U);
  EXPECT_EQ(atlas.pages[1].height, 100U);
}

TEST(ImageAtlasEndFrame, WhatWasNotDrawnLeavesAndPagesAfterTheLastInUseGo) {
  ImageAtlas atlas;
  const auto small = image(10, 10);
  const auto large = image(2000, 100);
  ASSERT_TRUE(atlas.place(small, 10, 10));
  ASSERT_TRUE(atlas.place(large, 2000, 100));
  atlas.end_frame();
  EXPECT_EQ(atlas.pages.size(), 2U) << "both were drawn";
  EXPECT_EQ(atlas.slot_count(), 2U);

  ASSERT_TRUE(atlas.place(small, 10, 10));
  atlas.end_frame();
  EXPECT_EQ(atlas.pages.size(), 1U) << "the large image's page is dropped once nothing refers to it";
  EXPECT_EQ(atlas.slot_count(), 1U);

  atlas.end_frame();
  EXPECT_EQ(atlas.slot_count(), 1U) << "the first standard page keeps its images between frames";
  EXPECT_EQ(atlas.place(small, 10, 10), (ImagePlacement{0, 0, 10, 10, 0, true}));
}

}  // namespace
}  // namespace kivra::render
