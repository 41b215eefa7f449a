#include "kivra/pixels/image_atlas.hpp"

#include <gtest/gtest.h>

namespace kivra::pixels {
namespace {

using render::AtlasPage;

Rc<Pixels> raw_image(std::uint32_t w, std::uint32_t h, std::uint8_t value = 200) {
  auto p = Pixels::new_();
  p->set(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, value));
  return p;
}

// A decoded image whose levels are `widths` wide and half as high, each filled with its level.
Rc<Pixels> decoded_image(std::initializer_list<std::uint32_t> widths) {
  auto decoded = std::make_shared<image::Decoded>();
  for (const std::uint32_t w : widths) {
    const std::uint32_t h = std::max<std::uint32_t>(w / 2, 1);
    const auto level = static_cast<std::uint8_t>(decoded->mips.size());
    decoded->mips.push_back({std::vector<std::uint8_t>(std::size_t{w} * h * 4, level), w, h});
  }
  auto p = Pixels::new_();
  p->set_decoded(std::move(decoded));
  return p;
}

TEST(ImageAtlasPlace, ImagesItCannotHoldArePlacedNowhere) {
  struct Case {
    const char* what;
    Rc<Pixels> pixels;
  };
  const Case cases[] = {
      {"a new image, 0 × 0 until set", Pixels::new_()},
      {"a side over 8192", raw_image(9000, 10)},
  };
  for (const Case& c : cases) {
    ImageAtlas atlas;
    EXPECT_FALSE(atlas.place(*c.pixels, 10, 10)) << c.what;
    EXPECT_TRUE(atlas.pages.empty()) << c.what;
  }
}

TEST(ImageAtlasPlace, AnImageIsCopiedOnceAndAgainIntoItsSlotOnlyAfterItChanged) {
  ImageAtlas atlas;
  const auto first = raw_image(100, 30, 7);
  const auto second = raw_image(50, 20, 9);
  ASSERT_EQ(atlas.place(*first, 100, 30), (Placement{0, 0, 100, 30, 0, false})) << "raw pixels are straight";
  ASSERT_EQ(atlas.pages.size(), 1U);
  AtlasPage& page = atlas.pages[0];
  EXPECT_EQ(page.width, kImagePageSize);
  EXPECT_TRUE(page.dirty);
  EXPECT_EQ(page.end_dirty_row, 30U);
  EXPECT_EQ(page.pixels[(std::size_t{29} * page.width + 99) * 4], 7) << "the last texel is copied";
  EXPECT_EQ(page.pixels[(std::size_t{29} * page.width + 100) * 4], 0) << "and nothing beside it";
  page.dirty = false;  // the renderer uploaded the page
  atlas.end_frame();

  EXPECT_EQ(atlas.place(*first, 100, 30), (Placement{0, 0, 100, 30, 0, false}));
  EXPECT_FALSE(atlas.pages[0].dirty) << "a placed image is not copied again";
  EXPECT_EQ(atlas.place(*second, 50, 20), (Placement{100, 0, 50, 20, 0, false}));
  EXPECT_EQ(atlas.pages[0].first_dirty_row, 0U);
  EXPECT_EQ(atlas.pages[0].end_dirty_row, 20U) << "only the new image's rows";
  atlas.pages[0].dirty = false;
  atlas.end_frame();

  // A change made through any holder of the image is seen by the atlas.
  const Rc<const Pixels> clone = second;
  second->set(50, 20, std::vector<std::uint8_t>(50 * 20 * 4, 42));
  EXPECT_EQ(clone->signature(), second->signature());
  EXPECT_EQ(atlas.place(*clone, 50, 20), (Placement{100, 0, 50, 20, 0, false})) << "the same slot";
  EXPECT_TRUE(atlas.pages[0].dirty);
  EXPECT_EQ(atlas.pages[0].first_dirty_row, 0U);
  EXPECT_EQ(atlas.pages[0].end_dirty_row, 20U);
  EXPECT_EQ(atlas.pages[0].pixels[(std::size_t{19} * kImagePageSize + 149) * 4], 42);
  EXPECT_EQ(atlas.slot_count(), 2U);
}

TEST(ImageAtlasPlace, SmallImagesFillShelvesAndALargeOneGetsAPageOfItsOwnSize) {
  ImageAtlas atlas;
  std::vector<Rc<Pixels>> held;
  for (std::uint32_t i = 0; i < 11; ++i) {
    held.push_back(raw_image(100, 100));
    const auto at = atlas.place(*held.back(), 100, 100);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->x, i < 10 ? i * 100 : 0U) << i;
    EXPECT_EQ(at->y, i < 10 ? 0U : 100U) << "the eleventh starts a new shelf";
  }
  const auto large = raw_image(2000, 100);
  const auto at = atlas.place(*large, 2000, 100);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->page, 1U);
  EXPECT_EQ(atlas.pages[1].width, 2000U);
  EXPECT_EQ(atlas.pages[1].height, 100U);
}

TEST(ImageAtlasPlace, ADecodedImageIsPlacedPremultipliedAtTheSmallestLevelStillAsLargeAsWanted) {
  const auto image = decoded_image({400, 200, 100});
  struct Case {
    const char* what;
    float wanted;
    std::uint32_t level;
  };
  for (const Case& c : {Case{"full size", 400, 0}, Case{"above level 1", 201, 0}, Case{"at 150", 150, 1},
                        Case{"at 90", 90, 2}, Case{"below the smallest", 10, 2}, Case{"above full size", 900, 0}}) {
    ImageAtlas atlas;
    const auto at = atlas.place(*image, c.wanted, c.wanted / 2);
    ASSERT_TRUE(at) << c.what;
    EXPECT_TRUE(at->premultiplied) << c.what;
    EXPECT_EQ(at->width, 400U >> c.level) << c.what;
    EXPECT_EQ(atlas.pages[0].pixels[0], c.level) << c.what << ": that level's rows";
  }
  // Two levels of one image are two slots.
  ImageAtlas atlas;
  ASSERT_TRUE(atlas.place(*image, 400, 200));
  const auto small = atlas.place(*image, 90, 45);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->x, 400U);
  EXPECT_EQ(atlas.slot_count(), 2U);
}

TEST(ImageAtlasEndFrame, WhatWasNotDrawnLeavesAndPagesAfterTheLastInUseGo) {
  ImageAtlas atlas;
  const auto small = raw_image(10, 10);
  const auto large = raw_image(2000, 100);
  ASSERT_TRUE(atlas.place(*small, 10, 10));
  ASSERT_TRUE(atlas.place(*large, 2000, 100));
  atlas.end_frame();
  EXPECT_EQ(atlas.pages.size(), 2U) << "both were drawn";
  EXPECT_EQ(atlas.slot_count(), 2U);

  ASSERT_TRUE(atlas.place(*small, 10, 10));
  atlas.end_frame();
  EXPECT_EQ(atlas.pages.size(), 1U) << "the large image's page is dropped once nothing refers to it";
  EXPECT_EQ(atlas.slot_count(), 1U);

  atlas.end_frame();
  EXPECT_EQ(atlas.slot_count(), 1U) << "the first standard page keeps its images between frames";
  EXPECT_EQ(atlas.place(*small, 10, 10), (Placement{0, 0, 10, 10, 0, false}));
}

TEST(ImageAtlasEndFrame, ALargePageKeptForALaterOneLosesItsBufferUntilItIsDrawnAgain) {
  ImageAtlas atlas;
  const auto first = raw_image(10, 10);
  const auto large = raw_image(2000, 100);
  const auto after = raw_image(1500, 10);
  ASSERT_TRUE(atlas.place(*first, 10, 10));
  ASSERT_TRUE(atlas.place(*large, 2000, 100));
  ASSERT_EQ(atlas.place(*after, 1500, 10)->page, 2U);
  atlas.end_frame();

  ASSERT_TRUE(atlas.place(*after, 1500, 10));
  atlas.end_frame();
  ASSERT_EQ(atlas.pages.size(), 3U) << "the page stays while a later one is in use";
  EXPECT_TRUE(atlas.pages[1].pixels.empty()) << "its buffer is released";
  EXPECT_EQ(atlas.slot_count(), 2U);

  const auto at = atlas.place(*large, 2000, 100);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->page, 1U) << "the released page takes it again";
  EXPECT_EQ(atlas.pages[1].pixels.size(), std::size_t{2000} * 100 * 4);
}

TEST(ImageAtlasPlace, AFullAtlasTakesOverTheFirstPageWhenNothingWasDrawnFromItForTwoFrames) {
  ImageAtlas atlas;
  const auto old = raw_image(1024, 1024, 1);
  ASSERT_TRUE(atlas.place(*old, 1024, 1024));
  atlas.end_frame();
  atlas.end_frame();
  ASSERT_EQ(atlas.slot_count(), 1U) << "page 0 keeps its image";

  const auto fresh = raw_image(10, 10, 5);
  EXPECT_EQ(atlas.place(*fresh, 10, 10), (Placement{0, 0, 10, 10, 0, false})) << "over the old image";
  EXPECT_EQ(atlas.pages.size(), 1U);
  EXPECT_EQ(atlas.slot_count(), 1U) << "the old image's slot is gone";
  EXPECT_EQ(atlas.pages[0].pixels[0], 5);
  EXPECT_EQ(atlas.pages[0].pixels[(std::size_t{10} * kImagePageSize) * 4], 1) << "old pixels stay until overwritten";
  const auto again = atlas.place(*old, 1024, 1024);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->page, 1U) << "page 0 is in use this frame: a new page";
}

}  // namespace
}  // namespace kivra::pixels
