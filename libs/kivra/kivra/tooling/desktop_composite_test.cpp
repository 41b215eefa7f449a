// The desktop compositor on the GPU: a window's shadow masks keep room for the widest blur at a
// quarter of its pixels, an empty frame is the backdrop alone, and a window is cut to its
// corners (limited to half its shorter side) over the shadow it casts below it.

#include "kivra/tooling/desktop_composite.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"

namespace kivra::desktop::composite {
namespace {

TEST(DesktopComposite, ShadowMasksKeepRoomForTheWidestBlurAtAQuarterOfThePixels) {
  EXPECT_EQ(mask_geometry(100, 80, 2.0F), (MaskGeometry{21, 84, {67, 62}}));
  EXPECT_EQ(mask_geometry(101, 1, 1.0F), (MaskGeometry{11, 44, {48, 23}}));
  const Uniforms focused = uniforms(Placed{{10, 20}, 100, 80, 10, true}, {400, 300}, mask_geometry(100, 80, 2.0F), 2.0F);
  EXPECT_EQ(focused.shadow_offset, (std::array{0.0F, 28.0F}));
  EXPECT_FLOAT_EQ(focused.sigma, 7.0F);
  EXPECT_FLOAT_EQ(focused.opacity, 0.5F);
  EXPECT_FLOAT_EQ(focused.radius, 20.0F);
  const Uniforms other = uniforms(Placed{{10, 20}, 100, 80, 10, false}, {400, 300}, mask_geometry(100, 80, 2.0F), 2.0F);
  EXPECT_EQ(other.shadow_offset, (std::array{0.0F, 10.0F}));
  EXPECT_FLOAT_EQ(other.opacity, 0.32F);
}

// A 200 x 200 grey backdrop and one white 100 x 60 window at (50, 50), composed and read back.
struct ComposeCase {
  const char* what;
  float radius;  // points, at scale 1
  bool shadow;
  bool listed;
};

std::vector<std::uint8_t> compose(const render::SharedGpu& gpu, const ComposeCase& c) {
  const auto& device = gpu->device;
  const auto& queue = gpu->queue;
  const std::vector<std::uint8_t> grey(200 * 200 * 4, 128);
  std::vector<std::uint8_t> backdrop = grey;
  for (std::size_t i = 3; i < backdrop.size(); i += 4) backdrop[i] = 255;
  const Compositor compositor(device, queue, backdrop, 200, 200);
  std::vector<std::optional<WindowTarget>> targets(1);
  targets[0].emplace(device, compositor, 100, 60, 1.0F);
  const Uniforms block = uniforms(Placed{{50, 50}, 100, 60, c.radius, true}, {200, 200}, targets[0]->geometry(), 1.0F);
  queue.write_buffer(targets[0]->uniforms(), 0, std::as_bytes(std::span(&block, 1)));
  auto encoder = device.create_command_encoder("compose test");
  {
    gpu::vk::RenderPassColorAttachment white;
    white.view = targets[0]->srgb_view();
    white.clear_value = {1, 1, 1, 1};
    gpu::vk::RenderPassDescriptor descriptor;
    descriptor.label = "compose test window";
    descriptor.color_attachments.emplace_back(std::move(white));
    encoder.begin_render_pass(descriptor).end();
  }
  const auto output = render::Offscreen::with_format(device, 200, 200, gpu::TextureFormat::Rgba8UnormSrgb);
  std::vector<DrawEntry> list;
  if (c.listed) list.emplace_back(0, c.shadow);
  compositor.encode(encoder, output.view, list, targets);
  output.copy(encoder);
  std::vector<gpu::vk::CommandBuffer> buffers;
  buffers.push_back(encoder.finish());
  (void)queue.submit(std::move(buffers));
  return output.read(device);
}

TEST(DesktopComposite, AWindowIsCutToItsCornersOverItsShadowAndAnEmptyListIsTheBackdrop) {
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  struct Expect {
    ComposeCase c;
    bool corner_drawn;  // the window's top-left pixel
    bool top_drawn;     // the middle of its top row
    bool shadow_below;  // the desktop darkens under its bottom edge
  };
  const Expect cases[] = {
      {{"square, no shadow", 0, false, true}, true, true, false},
      {{"rounded", 20, false, true}, false, true, false},
      {{"rounded with a shadow", 20, true, true}, false, true, true},
      {{"a radius over half the height is a capsule", 1000, false, true}, false, true, false},
  };
  const auto red = [](const std::vector<std::uint8_t>& p, int x, int y) { return p[(y * 200 + x) * 4]; };
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.c.what);
    const auto pixels = compose(*gpu, e.c);
    ASSERT_EQ(pixels.size(), 200U * 200 * 4);
    EXPECT_EQ(red(pixels, 100, 80), 255) << "the middle is the window's";
    EXPECT_EQ(red(pixels, 50, 50) > 200, e.corner_drawn);
    EXPECT_EQ(red(pixels, 100, 50) > 200, e.top_drawn);
    EXPECT_EQ(red(pixels, 100, 118) < 125, e.shadow_below) << int(red(pixels, 100, 118));
    EXPECT_EQ(red(pixels, 5, 5), 128) << "far away the backdrop is untouched";
  }
  const auto bare = compose(*gpu, {"nothing listed", 20, true, false});
  EXPECT_EQ(red(bare, 100, 80), 128);
  EXPECT_EQ(red(bare, 100, 118), 128);
}

}  // namespace
}  // namespace kivra::desktop::composite
