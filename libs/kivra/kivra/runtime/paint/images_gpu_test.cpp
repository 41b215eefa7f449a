// Decoded images as paint draws them: a PNG with a transparent edge, a JPEG turned by its EXIF
// orientation and an SVG, each decoded by the image cache and shown in a 120 × 80 element,
// drawn by the real renderer on lavapipe and held against its PNG under tests/kivra_render within
// 2/255 a channel. KIVRA_RENDER_WRITE_GOLDEN=1 writes it anew.

#include <gtest/gtest.h>

#include "kivra/image/image.hpp"
#include "kivra/image/image_fixtures_test.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/testing/gpu_frame.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

using testing::Recording;

constexpr std::uint32_t kImagesWidth = 400;
constexpr std::uint32_t kImagesHeight = 100;

std::vector<std::uint8_t> images_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A 64 × 32 gradient whose right quarter fades out.
std::vector<std::uint8_t> fading_gradient() {
  auto rgba = image::fixtures::gradient(64, 32);
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 48; x < 64; ++x) rgba[(y * 64 + x) * 4 + 3] = static_cast<std::uint8_t>((64 - x) * 16 - 1);
  }
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = static_cast<std::uint8_t>(rgba[i] * 4);
  return rgba;
}

struct DecodedImages {
  image::ImageCache cache{[] {}};
  image::Image png = cache.load(images_bytes(image::fixtures::png(64, 32, fading_gradient())));
  image::Image jpeg = cache.load(images_bytes(image::fixtures::jpeg(60, 30, 6)));
  image::Image svg = cache.load(images_bytes(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="60" height="40"><circle cx="30" cy="20" r="18" fill="#2a6"/>)"
      R"(<rect x="4" y="4" width="20" height="12" rx="3" fill="#e33" fill-opacity="0.7"/></svg>)"));
};

TEST(ImagesOnGpu, APngARotatedJpegAndAnSvgMatchTheirGolden) {
  DecodedImages images;
  for (const image::Image* i : {&images.png, &images.jpeg, &images.svg}) ASSERT_TRUE(i->wait()) << *i->error();
  EXPECT_EQ(images.jpeg.wait(), (std::pair<std::uint32_t, std::uint32_t>{30, 60}));
  const auto view = [&images](Recording&) {
    const auto shown = [](const image::Image& i) {
      return el::group().size(120, 80).bg({0.9F, 0.9F, 0.92F, 1}).pixels_fit(i.pixels(), pixels::FitMode::Contain);
    };
    return el::group().bg({1, 1, 1, 1}).padding(10).row().gap(10).child(shown(images.png)).child(shown(images.jpeg))
        .child(shown(images.svg));
  };
  Config config;
  config.width = kImagesWidth;
  config.height = kImagesHeight;
  Runtime<Recording> runtime(Recording{}, std::move(config), view);
  testing::HarnessCore h(runtime);
  h.advance(0.0);
  RuntimeCore& r = runtime;
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  render::expect_golden("images.png", kImagesWidth, kImagesHeight,
                        kivra::testing::draw_on_gpu(*gpu, r, kImagesWidth, kImagesHeight, "images"));
}

}  // namespace
}  // namespace kivra::runtime
