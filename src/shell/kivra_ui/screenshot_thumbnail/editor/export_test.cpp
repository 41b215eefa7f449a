#include "kivra_ui/screenshot_thumbnail/editor/export.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/log.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/pixels/pixels.hpp"
#include "platform/png_image.hpp"

namespace {

using namespace ::tavrin::kivra_ui::screenshot_thumbnail::editor;

// A shot of `width` × `height` opaque pixels in a pattern with no red near #ff3b30.
ExportJob shot_job(std::uint32_t width, std::uint32_t height, float scale) {
  auto image = kivra::pixels::Pixels::new_();
  std::vector<std::uint8_t> rgba;
  rgba.reserve(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 3 % 128), static_cast<std::uint8_t>(y * 5 % 256),
                               static_cast<std::uint8_t>((x + y) % 200), 255});
    }
  }
  image->set(width, height, std::move(rgba));
  ExportJob job;
  job.pixels = image->frame().rgba;
  job.image = image;
  job.width = width;
  job.height = height;
  job.scale = scale;
  return job;
}

::platform::png::Stripped decoded(const std::string& png) {
  auto out = ::platform::png::decode_stripped(
      std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()), std::uint64_t{1} << 30);
  EXPECT_TRUE(out) << (out ? "" : out.error().text());
  return out ? *out : ::platform::png::Stripped{};
}

std::array<int, 4> at(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const auto* p = &rgba[(std::size_t{y} * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(ScreenshotExport, TheOutputRectangleIsTheCropKeptInsideTheImage) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::optional<Rect> crop;
    OutputRect out;
  };
  const Case cases[] = {
      {std::nullopt, {0, 0, 400, 300}},
      {Rect{-20, -5, 100, 50}, {0, 0, 100, 50}},
      {Rect{350, 10, 200, 50}, {350, 10, 50, 50}},
      {Rect{10, 10, 0, 0}, {10, 10, 1, 1}},
      {Rect{nan, nan, nan, nan}, {0, 0, 1, 1}},
      {Rect{900, 900, 10, 10}, {399, 299, 1, 1}},
      {Rect{10.9f, 20.5f, 30.7f, 40.2f}, {10, 20, 30, 40}},
  };
  for (const auto& c : cases) EXPECT_EQ(output_rect(c.crop, 400, 300), c.out);
  EXPECT_EQ(output_rect(Rect{5, 5, 5, 5}, 0, 0), (OutputRect{0, 0, 0, 0}));
}

TEST(ScreenshotExport, CroppingReadsOnlyRowsTheSourceHolds) {
  const std::vector<std::uint8_t> rgba(4 * 3 * 4);  // 4 × 3
  auto inside = marks::crop_pixels(rgba, 4, 1, 1, 3, 2);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->size(), 3u * 2 * 4);
  for (const auto& [x0, y0, w, h] : {std::array<std::uint32_t, 4>{0, 0, 4, 4}, {2, 2, 3, 1}, {0, 3, 1, 1}}) {
    auto short_ = marks::crop_pixels(rgba, 4, x0, y0, w, h);
    ASSERT_FALSE(short_);
    EXPECT_EQ(short_.error().message(), "the screenshot's pixels are shorter than its size");
  }
}

TEST(ScreenshotExport, WithoutMarksTheShotsOwnPixelsAreEncodedWithItsDensity) {
  for (const auto& [scale, density] : {std::pair(1.0f, 2835u), std::pair(2.0f, 5669u), std::pair(0.5f, 2835u)}) {
    ExportJob job = shot_job(40, 30, scale);
    auto png = export_::render_png(job);
    ASSERT_TRUE(png) << png.error().alternate();
    EXPECT_FALSE(png->marks_dropped);
    const auto image = decoded(png->png);
    EXPECT_EQ(image.image.pixels, *job.pixels);
    EXPECT_EQ(image.pixels_per_metre, density) << scale;
  }
  ExportJob job = shot_job(40, 30, 1);
  job.crop = Rect{10, 5, 20, 10};
  const auto image = decoded(export_::render_png(job)->png);
  ASSERT_EQ(image.image.width, 20u);
  EXPECT_EQ(at(image.image.pixels, 20, 0, 0), at(*job.pixels, 40, 10, 5));
  EXPECT_EQ(at(image.image.pixels, 20, 19, 9), at(*job.pixels, 40, 29, 14));
}

TEST(ScreenshotExport, ABoxIsDrawnAtTheShotsResolutionAndTheRestIsTheShot) {
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  ExportJob job = shot_job(400, 300, 2);
  job.marks = {marks::Box{{10, 40}, {50, 80}}};
  auto png = export_::render_png(job);
  ASSERT_TRUE(png) << png.error().alternate();
  EXPECT_FALSE(png->marks_dropped);
  const auto image = decoded(png->png);
  ASSERT_EQ(image.image.width, 400u);
  ASSERT_EQ(image.image.height, 300u);
  EXPECT_EQ(image.pixels_per_metre, 5669u);
  // Edges 8 pixels wide at scale 2, centred on the box's sides.
  int red = 0, changed = 0;
  for (std::uint32_t y = 0; y < 300; ++y) {
    for (std::uint32_t x = 0; x < 400; ++x) {
      const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
      const bool in_x = fx >= 10 && fx <= 50, in_y = fy >= 40 && fy <= 80;
      float d = INFINITY;
      if (in_y) d = std::min({d, std::fabs(fx - 10), std::fabs(fx - 50)});
      if (in_x) d = std::min({d, std::fabs(fy - 40), std::fabs(fy - 80)});
      d = std::min({d, std::hypot(fx - 10, fy - 40), std::hypot(fx - 50, fy - 40), std::hypot(fx - 10, fy - 80),
                    std::hypot(fx - 50, fy - 80)});
      const auto got = at(image.image.pixels, 400, x, y);
      if (d <= 3) {
        ++red;
        EXPECT_NEAR(got[0], 255, 2) << x << "," << y;
        EXPECT_NEAR(got[1], 0x3b, 2) << x << "," << y;
        EXPECT_NEAR(got[2], 0x30, 2) << x << "," << y;
      } else if (d > 6) {
        if (got != at(*job.pixels, 400, x, y)) {
          ++changed;
          ADD_FAILURE() << x << "," << y << " d " << d << ": " << got[0] << " " << got[1] << " " << got[2] << " vs "
                        << at(*job.pixels, 400, x, y)[0] << " " << at(*job.pixels, 400, x, y)[1] << " " << at(*job.pixels, 400, x, y)[2];
        }
      }
    }
  }
  EXPECT_GT(red, 4 * 40 * 5);
  EXPECT_EQ(changed, 0) << "pixels away from the box are the shot's";
}

TEST(ScreenshotExport, ACropKeepsMarksWhereTheyAreOnTheShot) {
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  ExportJob job = shot_job(400, 300, 1);
  job.crop = Rect{100, 50, 200, 100};
  job.marks = {marks::Pen{{{120, 60}}}};
  auto png = export_::render_png(job);
  ASSERT_TRUE(png) << png.error().alternate();
  const auto image = decoded(png->png);
  ASSERT_EQ(image.image.width, 200u);
  ASSERT_EQ(image.image.height, 100u);
  // The dot's red pixels are centred at (20, 10).
  double sx = 0, sy = 0;
  int n = 0;
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 200; ++x) {
      const auto p = at(image.image.pixels, 200, x, y);
      if (p[0] > 200 && std::abs(p[1] - 0x3b) < 60 && std::abs(p[2] - 0x30) < 60) {
        sx += x + 0.5;
        sy += y + 0.5;
        ++n;
      }
    }
  }
  ASSERT_GT(n, 4);
  EXPECT_NEAR(sx / n, 20, 0.75);
  EXPECT_NEAR(sy / n, 10, 0.75);
  EXPECT_EQ(at(image.image.pixels, 200, 150, 80), at(*job.pixels, 400, 250, 130));
}

TEST(ScreenshotExport, AShotLargerThanTheGpuDrawsIsExportedWithoutMarksButWithItsCrop) {
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  base::log::Capture logs;
  ExportJob job = shot_job(300, 200, 1);
  job.texture_limit = 256;
  job.marks = {marks::Box{{10, 10}, {60, 60}}};
  job.crop = Rect{20, 30, 100, 50};
  auto png = export_::render_png(job);
  ASSERT_TRUE(png) << png.error().alternate();
  EXPECT_TRUE(png->marks_dropped);
  const auto image = decoded(png->png);
  ASSERT_EQ(image.image.width, 100u);
  ASSERT_EQ(image.image.height, 50u);
  EXPECT_EQ(at(image.image.pixels, 100, 0, 0), at(*job.pixels, 300, 20, 30));
  const auto warned = logs.find("exporting the screenshot without its marks");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "tavrin::kivra_ui::screenshot_thumbnail::editor::export");
  ASSERT_FALSE(warned[0].fields.empty());
  EXPECT_EQ(warned[0].fields[0].value, "the shot is larger than the GPU draws (256 px)");
}

TEST(ScreenshotExport, PixelsOneRowShortFailInsteadOfBeingReadPastTheirEnd) {
  ExportJob job = shot_job(40, 30, 1);
  job.pixels = std::make_shared<const std::vector<std::uint8_t>>(job.pixels->begin(), job.pixels->end() - 40 * 4);
  auto png = export_::render_png(job);
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error().message(), "the screenshot's pixels are shorter than its size");
}

// The GPU instance is the process's, so "no GPU" runs in a process of its own whose loader
// finds no driver.
TEST(ScreenshotExportDeathTest, WithoutAGpuTheShotIsExportedWithoutItsMarks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto without_gpu = [] {
        setenv("VK_ICD_FILENAMES", "/nonexistent/tavrin-no-driver.json", 1);
        setenv("VK_DRIVER_FILES", "/nonexistent/tavrin-no-driver.json", 1);
        base::log::Capture logs;
        ExportJob job = shot_job(40, 30, 2);
        job.marks = {marks::Box{{5, 5}, {30, 20}}};
        auto png = export_::render_png(job);
        const bool same = png && decoded(png->png).image.pixels == *job.pixels;
        const bool warned = logs.find("exporting the screenshot without its marks").size() == 1;
        std::exit(png && png->marks_dropped && same && warned ? 0 : 1);
  };
  EXPECT_EXIT(without_gpu(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
