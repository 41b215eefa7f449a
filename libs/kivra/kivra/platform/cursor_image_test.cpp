// Image cursors: equality of pictures, fitting to the scale, and the cache's bounds and failures,
// with a cursor maker that records what it was given instead of asking an X server.

#include "kivra/platform/cursor_image.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/png_image.hpp"

namespace kivra::cursor::image {
namespace {

std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h, std::uint8_t shade = 200) {
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, shade);
  return ::platform::png::encode_rgba(w, h, rgba);
}

struct Recording {
  std::vector<Built> made;
  std::vector<CursorId> released;
  CursorId next = 100;
  Cache cache{[this](const Built& b) -> std::expected<CursorId, std::string> {
                made.push_back(b);
                return next++;
              },
              [this](CursorId id) { released.push_back(id); }};
};

TEST(CursorImage, EqualBytesAreEqualAndHotSpotsCompareBitForBit) {
  const std::vector<std::uint8_t> a{1, 2, 3};
  const std::vector<std::uint8_t> b{1, 2, 3};
  const std::vector<std::uint8_t> c{1, 2, 4};
  EXPECT_EQ((CursorImage{a, 1, 2}), (CursorImage{b, 1, 2})) << "same bytes in two buffers";
  EXPECT_NE((CursorImage{a, 1, 2}), (CursorImage{c, 1, 2}));
  EXPECT_NE((CursorImage{a, 0.0F, 0}), (CursorImage{a, -0.0F, 0})) << "0.0 is not -0.0";
  EXPECT_EQ((Cursor{CursorKind::Text, CursorImage{a, 1, 2}}), (Cursor{CursorKind::Text, CursorImage{c, 5, 5}}))
      << "only an Image compares its picture";
  EXPECT_NE((Cursor{CursorKind::Image, CursorImage{a}}), (Cursor{CursorKind::Image, CursorImage{c}}));
}

TEST(CursorImage, PicturesAreFittedToTheScaleWithTheirHotSpotClamped) {
  const auto big = png_of(256, 256);
  auto built = build(CursorImage{big, 1000, 1000}, 2.0F);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->width, 256u);
  EXPECT_EQ(built->height, 256u);
  EXPECT_EQ(built->hot_x, 255u);
  EXPECT_EQ(built->hot_y, 255u);
  EXPECT_EQ(built->argb.front(), 0xC89D9D9Du) << "premultiplied: (200 × 200 + 127) / 255 = 157";

  const auto small = png_of(16, 16);
  built = build(CursorImage{small, -3.0F, 4.7F}, 2.0F);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->hot_x, 0u);
  EXPECT_EQ(built->hot_y, 9u);
  for (const float odd : {0.0F, -1.0F, std::numeric_limits<float>::infinity(), std::nanf("")}) {
    built = build(CursorImage{small}, odd);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->scale, 2.0F) << odd;
    EXPECT_EQ(built->width, 16u) << odd;
  }
  built = build(CursorImage{small}, 1.0F);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->width, 8u) << "a 1× display gets half the pixels";
  EXPECT_EQ(built->argb.front(), 0xC89D9D9Du) << "an even picture stays even through the filter";

  EXPECT_EQ(build(CursorImage{png_of(257, 10)}, 2.0F).error(), "257\u00d710 px is over the 256 px limit");
  const std::vector<std::uint8_t> junk{1, 2, 3, 4};
  EXPECT_FALSE(build(CursorImage{junk}, 2.0F));
}

TEST(CursorImageCache, AFailureIsPrintedOnceAndTheOldestLeavesAfterThirtyTwo) {
  Recording r;
  const auto wide = png_of(257, 10);
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.cache.get(CursorImage{wide}, 2.0F), std::nullopt);
  EXPECT_EQ(r.cache.get(CursorImage{wide}, 2.0F), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kivra: cursor image (" + std::to_string(wide.size()) +
                " bytes) shows the arrow instead: 257\u00d710 px is over the 256 px limit\n");
  EXPECT_TRUE(r.made.empty());

  // 33 distinct pictures (each its own shade), applied in turn: the first is made again.
  std::vector<std::vector<std::uint8_t>> pngs;
  for (int i = 0; i < 33; ++i) pngs.push_back(png_of(8, 8, static_cast<std::uint8_t>(i + 1)));
  Recording fresh;
  for (const auto& png : pngs) ASSERT_TRUE(fresh.cache.get(CursorImage{png}, 2.0F));
  EXPECT_EQ(fresh.cache.entries(), 32u);
  EXPECT_EQ(fresh.released, std::vector<CursorId>{100});
  EXPECT_EQ(fresh.made.size(), 33u);
  EXPECT_EQ(fresh.cache.find(CursorImage{pngs[0]}, 2.0F), std::nullopt) << "a miss";
  EXPECT_TRUE(fresh.cache.get(CursorImage{pngs[0]}, 2.0F));
  EXPECT_EQ(fresh.made.size(), 34u) << "made again";
  EXPECT_TRUE(fresh.cache.get(CursorImage{pngs[32]}, 2.0F));
  EXPECT_EQ(fresh.made.size(), 34u) << "a hit";
  EXPECT_EQ(fresh.cache.bytes(), 32u * 8 * 8 * 4);
}

TEST(CursorImageCache, ThirtyTwoFullPicturesFillTheEightMebibytes) {
  Recording r;
  std::vector<std::vector<std::uint8_t>> pngs;
  for (int i = 0; i < 33; ++i) pngs.push_back(png_of(256, 256, static_cast<std::uint8_t>(i + 1)));
  for (const auto& png : pngs) ASSERT_TRUE(r.cache.get(CursorImage{png}, 2.0F));
  EXPECT_EQ(r.cache.entries(), 32u) << "32 pictures of 256 KiB are exactly 8 MiB";
  EXPECT_EQ(r.cache.bytes(), 8'388'608u);
}

}  // namespace
}  // namespace kivra::cursor::image
