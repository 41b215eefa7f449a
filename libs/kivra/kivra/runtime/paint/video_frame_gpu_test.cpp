// One frame of a small view with a media element through the real runtime, paint and renderer on
// lavapipe: the surface's pushed NV12 frame is fitted into its box over the view's background,
// under the record painted after it, and probed at its centre and corners.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "kivra/el/visual.hpp"
#include "kivra/native_surface/native_surface.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/video/element.hpp"

namespace kivra::runtime {
namespace {

constexpr std::uint32_t kVideoViewWidth = 120;
constexpr std::uint32_t kVideoViewHeight = 80;

struct VideoScene {};

// A 64 × 32 NV12 frame, video range: luma 180 on the left half, 60 on the right; neutral chroma.
native_surface::BytesFrame two_greys() {
  native_surface::BytesFrame f;
  f.width = 64;
  f.height = 32;
  f.nv12 = true;
  f.plane0.resize(64 * 32);
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < 64; ++x) f.plane0[y * 64 + x] = x < 32 ? 180 : 60;
  }
  f.plane1.assign(64 * 16, 128);
  return f;
}

// The harness's frame drawn by a real renderer into an sRGB target; its RGBA bytes.
template <typename Scene>
std::vector<std::uint8_t> draw_video_view(testing::Harness<Scene>& h, const render::Gpu& gpu) {
  RuntimeCore& r = h.runtime();
  const auto& device = gpu.device;
  auto target = render::Offscreen::with_format(device, kVideoViewWidth, kVideoViewHeight, gpu::TextureFormat::Rgba8UnormSrgb);
  render::Renderer renderer(device, gpu::TextureFormat::Rgba8UnormSrgb);
  renderer.upload_images(device, gpu.queue, r.image_pages());
  renderer.prepare_surfaces(device, gpu.queue, r.surface_draws(), kVideoViewWidth, kVideoViewHeight);
  renderer.prepare(device, gpu.queue, r.paint_resources(), r.draw_list(), kVideoViewWidth, kVideoViewHeight);
  auto encoder = device.create_command_encoder("video view");
  renderer.draw(encoder, target.view, {0, 0, 0, 1});
  target.copy(encoder);
  renderer.submit(gpu.queue, std::move(encoder));
  return target.read(device);
}

std::array<int, 3> video_view_pixel(const std::vector<std::uint8_t>& rgba, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * kVideoViewWidth + x) * 4;
  return std::array<int, 3>{rgba[at], rgba[at + 1], rgba[at + 2]};
}

bool video_view_near(std::array<int, 3> got, std::array<int, 3> want) {
  for (std::size_t c = 0; c < 3; ++c) {
    if (std::abs(got[c] - want[c]) > 2) return false;
  }
  return true;
}

double srgb_decoded(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
int srgb_encoded(double linear) {
  const double e = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return static_cast<int>(std::lround(e * 255));
}
// A video-range luma's grey in linear light.
double luma_linear(int luma) { return srgb_decoded((luma - 16.0) / 219.0); }

// The probes of the view's frame: each half of the picture in the colour `shown` gives its luma,
// the letterbox and the space beside the element in the blue background, and the red badge
// painted after the element over it.
void expect_video_view(const std::vector<std::uint8_t>& rgba, const std::function<std::array<int, 3>(int)>& shown) {
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) { return video_view_pixel(rgba, x, y); };
  EXPECT_TRUE(video_view_near(pixel(40, 40), shown(180))) << "the left half";
  EXPECT_TRUE(video_view_near(pixel(80, 40), shown(60))) << "the right half";
  EXPECT_TRUE(video_view_near(pixel(11, 16), shown(180))) << "the picture's top-left corner";
  EXPECT_TRUE(video_view_near(pixel(99, 64), shown(60))) << "the picture's bottom edge on the right";
  EXPECT_TRUE(video_view_near(pixel(40, 10), {0, 0, 255})) << "the letterbox shows the background";
  EXPECT_TRUE(video_view_near(pixel(5, 40), {0, 0, 255})) << "beside the element";
  EXPECT_TRUE(video_view_near(pixel(105, 62), {255, 0, 0})) << "the record painted after the element covers it";
}

// The element is 100 × 80 at (10, 0): the 2:1 frame fits 100 × 50, 15 pixels below its top. With
// `dimmed` it sits in a group at half opacity there.
std::vector<std::uint8_t> draw_video_scene(bool dimmed, const render::Gpu& gpu) {
  auto surface = std::make_shared<native_surface::NativeSurface>();
  EXPECT_TRUE(surface->push_bytes(two_greys(), 1));
  const auto view = [&](VideoScene&) {
    el::El shown = dimmed ? el::group().key("dim").absolute(10, 0).size(100, 80).opacity(0.5F).child(
                                video::element(surface).key("video").size(100, 80))
                          : video::element(surface).key("video").absolute(10, 0).size(100, 80);
    return el::group()
        .size(kVideoViewWidth, kVideoViewHeight)
        .bg({0, 0, 1, 1})
        .child(std::move(shown))
        .child(el::group().key("badge").absolute(100, 60).size(20, 20).bg({1, 0, 0, 1}));
  };
  testing::Harness<VideoScene> h(VideoScene{}, view, kVideoViewWidth, kVideoViewHeight);
  h.advance(0.0);
  EXPECT_EQ(h.runtime().surface_draws().size(), 1U);
  return draw_video_view(h, gpu);
}

TEST(VideoFrameOnGpu, AMediaElementDrawsItsSurfaceFittedInItsBoxAtItsPlace) {
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  // Luma 180 and 60 in video range; the frame's sRGB transfer is decoded by the shader and encoded
  // again by the target, so the grey is the range's expansion.
  expect_video_view(draw_video_scene(false, **gpu), [](int luma) {
    const int grey = srgb_encoded(luma_linear(luma));
    return std::array<int, 3>{grey, grey, grey};
  });
}

// A media element inside a translucent group is drawn into the group's own target and dimmed with
// it; the group sits away from the window's origin, so a picture placed in window pixels of the
// wrong target would land beside its box.
TEST(VideoFrameOnGpu, AMediaElementInsideATranslucentGroupIsDrawnDimmedWithIt) {
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  // Half the picture over half the blue background, blended in linear light.
  expect_video_view(draw_video_scene(true, **gpu), [](int luma) {
    const double g = 0.5 * luma_linear(luma);
    return std::array<int, 3>{srgb_encoded(g), srgb_encoded(g), srgb_encoded(g + 0.5)};
  });
}

}  // namespace
}  // namespace kivra::runtime
