#include "vision/image.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "vision/analyzer.hpp"

namespace tavrin::vision {
namespace {

// A width × height image whose pixel (x, y) is (x, y, x + y), each cut to a byte.
RgbImage ramp(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      bytes.push_back(static_cast<std::uint8_t>(x));
      bytes.push_back(static_cast<std::uint8_t>(y));
      bytes.push_back(static_cast<std::uint8_t>(x + y));
    }
  }
  return *RgbImage::from_bytes(std::move(bytes), width, height);
}

TEST(RgbImage, MadeOnlyFromExactlyWidthTimesHeightTimesThreeBytes) {
  struct Row {
    std::size_t bytes;
    std::uint32_t width, height;
    bool made;
  };
  const Row rows[] = {
      {12, 2, 2, true},  {11, 2, 2, false}, {13, 2, 2, false}, {0, 0, 5, true},
      {0, 7, 0, true},   {3, 0, 1, false},  {0, 1, 1, false},
      // width × height × 3 wraps round in 32 bits: still refused.
      {0, 65536, 65536, false},
  };
  for (const Row& row : rows) {
    auto image = RgbImage::from_bytes(std::vector<std::uint8_t>(row.bytes, 7), row.width, row.height);
    EXPECT_EQ(image.has_value(), row.made) << row.bytes << " bytes for " << row.width << "x" << row.height;
    if (image) {
      EXPECT_EQ(image->width(), row.width);
      EXPECT_EQ(image->height(), row.height);
    }
  }
  EXPECT_EQ(RgbImage::from_bytes(std::vector<std::uint8_t>(11), 2, 2).error().message(),
            "an RGB image of 2x2 needs 12 bytes, got 11");
}

TEST(RgbImage, SamplesBilinearlyAndClampsToTheImage) {
  const RgbImage image = ramp(4, 3);
  struct Row {
    float x, y;
    std::array<float, 3> rgb;
  };
  const Row rows[] = {
      {1, 2, {1, 2, 3}},          {1.5F, 0.5F, {1.5F, 0.5F, 2}}, {-5, -5, {0, 0, 0}},
      {10, 10, {3, 2, 5}},        {3, 0.25F, {3, 0.25F, 3.25F}},
  };
  for (const Row& row : rows) {
    const auto got = image.sample(row.x, row.y);
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(got[c], row.rgb[c]) << row.x << "," << row.y << " channel " << c;
  }
}

TEST(RgbImage, ResizesAtPixelCentres) {
  const RgbImage one = RgbImage::filled(1, 1, 10, 20, 30);
  EXPECT_EQ(one.resize(2, 2), RgbImage::filled(2, 2, 10, 20, 30));

  const RgbImage none = ramp(4, 4).resize(0, 3);
  EXPECT_EQ(none.width(), 0U);
  EXPECT_EQ(none.height(), 3U);
  EXPECT_TRUE(none.bytes().empty());

  // Halving a ramp samples between pairs of pixels: 0.5 rounds away from zero to 1, 2.5 to 3.
  const RgbImage half = ramp(4, 2).resize(2, 1);
  EXPECT_EQ(half.bytes(), (std::vector<std::uint8_t>{1, 1, 1, 3, 1, 3}));
  // Same size is the same image.
  EXPECT_EQ(ramp(5, 3).resize(5, 3), ramp(5, 3));
}

TEST(RgbImage, CropsToWholePixelsInsideTheImage) {
  const RgbImage image = ramp(20, 20);
  struct Row {
    const char* name;
    float x, y, w, h;
    std::optional<std::array<std::uint32_t, 4>> left_top_width_height;
  };
  const Row rows[] = {
      {"a fraction widens to both neighbours", 10.5F, 10.5F, 1, 1, {{10, 10, 2, 2}}},
      {"left of the image is cut at 0", -3.2F, 5, 10, 10, {{0, 5, 7, 10}}},
      {"past the bottom right is cut", 15, 15, 100, 100, {{15, 15, 5, 5}}},
      {"entirely left", -30, 5, 10, 10, std::nullopt},
      {"entirely below", 0, 25, 5, 5, std::nullopt},
      {"no width", 5, 5, 0, 5, std::nullopt},
  };
  for (const Row& row : rows) {
    const auto got = image.crop(row.x, row.y, row.w, row.h);
    ASSERT_EQ(got.has_value(), row.left_top_width_height.has_value()) << row.name;
    if (!got) continue;
    const auto [left, top, width, height] = *row.left_top_width_height;
    ASSERT_EQ(got->width(), width) << row.name;
    ASSERT_EQ(got->height(), height) << row.name;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        EXPECT_EQ(got->pixel(x, y)[0], left + x) << row.name;
        EXPECT_EQ(got->pixel(x, y)[1], top + y) << row.name;
      }
    }
  }
}

TEST(RgbImage, TemplateLandmarksGiveTheIdentityCrop) {
  const Landmarks face{{{38.2946F, 51.6963F},
                        {73.5318F, 51.5014F},
                        {56.0252F, 71.7366F},
                        {41.5493F, 92.3655F},
                        {70.7299F, 92.2041F}}};
  const RgbImage big = ramp(200, 150);
  const RgbImage crop = analyzer::align_face(big, face);
  ASSERT_EQ(crop.width(), 112U);
  ASSERT_EQ(crop.height(), 112U);
  EXPECT_EQ(crop.bytes().size(), 37632U);
  EXPECT_EQ(crop, *big.crop(0, 0, 112, 112));

  // A smaller image repeats its last row and column.
  const RgbImage small = ramp(50, 40);
  const RgbImage edge = analyzer::align_face(small, face);
  EXPECT_EQ(edge.pixel(111, 111)[0], 49);
  EXPECT_EQ(edge.pixel(111, 111)[1], 39);
  EXPECT_EQ(edge.pixel(20, 30)[0], 20);

  // Landmarks twice as far apart, shifted: the crop samples every second pixel from the shift.
  Landmarks scaled = face;
  for (Point& p : scaled) p = {p.x * 2 + 10, p.y * 2 + 4};
  const RgbImage wide = ramp(250, 250);
  const RgbImage scaled_crop = analyzer::align_face(wide, scaled);
  EXPECT_EQ(scaled_crop.pixel(0, 0)[0], 10);
  EXPECT_EQ(scaled_crop.pixel(0, 0)[1], 4);
  EXPECT_EQ(scaled_crop.pixel(50, 20)[0], 110);
  EXPECT_EQ(scaled_crop.pixel(50, 20)[1], 44);
}

TEST(RgbImage, MouthMotionFromNoneToFull) {
  const RgbImage black = RgbImage::filled(112, 112, 0, 0, 0);
  const RgbImage white = RgbImage::filled(112, 112, 255, 255, 255);
  EXPECT_FLOAT_EQ(mouth_motion(black, black, 78, 108), 0.0F);
  EXPECT_NEAR(mouth_motion(black, white, 78, 108), 1.0F, 1e-5F);
  EXPECT_NEAR(mouth_motion(white, black, 24, 50), 1.0F, 1e-5F);
  EXPECT_FLOAT_EQ(mouth_motion(black, white, 50, 50), 0.0F);
  // Only columns 32 to 79 count: a change outside them is no motion.
  std::vector<std::uint8_t> bytes = black.bytes();
  for (std::uint32_t y = 0; y < 112; ++y) {
    for (std::uint32_t x : {0U, 31U, 80U, 111U}) bytes[(y * 112 + x) * 3] = 255;
  }
  EXPECT_FLOAT_EQ(mouth_motion(black, *RgbImage::from_bytes(bytes, 112, 112), 0, 112), 0.0F);
  // Crops of another width, or rows past the crop, measure nothing.
  EXPECT_FLOAT_EQ(mouth_motion(RgbImage::filled(111, 112, 0, 0, 0), white, 78, 108), 0.0F);
  EXPECT_FLOAT_EQ(mouth_motion(RgbImage::filled(112, 90, 0, 0, 0), white, 78, 108), 0.0F);
}

TEST(RgbImage, RgbFromRgbaDropsAlphaAndStrayBytes) {
  struct Row {
    std::vector<std::uint8_t> rgba;
    std::vector<std::uint8_t> rgb;
  };
  const Row rows[] = {
      {{}, {}},
      {{1, 2, 3}, {}},
      {{1, 2, 3, 4, 5, 6, 7}, {1, 2, 3}},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 5, 6, 7}},
  };
  for (const Row& row : rows) EXPECT_EQ(rgb_from_rgba(row.rgba), row.rgb) << row.rgba.size() << " bytes";
}

}  // namespace
}  // namespace tavrin::vision
