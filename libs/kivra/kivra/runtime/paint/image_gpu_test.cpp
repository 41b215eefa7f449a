// An image element's pixels reach the frame: paint places them in the window's image atlas and
// the renderer uploads its pages before the frame's prepare, as the window host does each frame.

#include <gtest/gtest.h>

#include <cstdlib>

#include "kivra/render/pixels.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

struct Picture {
  std::shared_ptr<const pixels::Pixels> image;
};

std::shared_ptr<const pixels::Pixels> solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  auto p = std::make_shared<pixels::Pixels>();
  p->width = 8;
  p->height = 4;
  for (int i = 0; i < 8 * 4; ++i) p->rgba.insert(p->rgba.end(), {r, g, b, 255});
  return p;
}

TEST(ImagePaint, AnImageElementShowsItsPixelsOnceTheAtlasIsUploaded) {
  constexpr std::uint32_t kSize = 64;
  testing::Harness<Picture> harness(Picture{solid(255, 0, 0)}, [](Picture& s) {
    return el::group().child(el::group().key("picture").size(40, 20).pixels_fit(s.image, pixels::Fit::Stretch));
  }, kSize, kSize);
  harness.advance(1.0 / 60);
  RuntimeCore& r = harness.runtime();
  ASSERT_EQ(r.image_atlas.pages.size(), 1U);
  EXPECT_TRUE(r.image_atlas.pages[0].dirty) << "the image's rows wait for the upload";

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto& device = (*gpu)->device;
  const auto format = gpu::TextureFormat::Rgba8Unorm;
  auto target = render::Offscreen::with_format(device, kSize, kSize, format);
  render::Renderer renderer(device, format);
  const auto frame = [&] {
    renderer.upload_images(device, (*gpu)->queue, r.image_atlas);
    renderer.prepare(device, (*gpu)->queue, r.paint_resources(), r.draw_list(), kSize, kSize);
    auto encoder = device.create_command_encoder("image");
    renderer.draw(encoder, target.view, {0, 0, 0, 1});
    target.copy(encoder);
    renderer.submit((*gpu)->queue, std::move(encoder));
    return target.read(device);
  };
  const auto at = [](const std::vector<std::uint8_t>& rgba, std::uint32_t x, std::uint32_t y) {
    const auto* p = &rgba[(std::size_t{y} * kSize + x) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };

  auto rgba = frame();
  EXPECT_FALSE(r.image_atlas.pages[0].dirty) << "the upload took the dirty rows";
  const auto inside = at(rgba, 20, 10);
  EXPECT_GT(inside[0], 200);
  EXPECT_LT(inside[1], 40);
  EXPECT_LT(inside[2], 40);
  EXPECT_EQ(at(rgba, 50, 40), (std::array<int, 3>{0, 0, 0})) << "outside the element the frame is clear";

  // A new image in the element's place goes up on the next frame.
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Picture>().image = solid(0, 0, 255);
    return true;
  });
  harness.advance(1.0 / 60);
  rgba = frame();
  const auto now = at(rgba, 20, 10);
  EXPECT_LT(now[0], 40);
  EXPECT_GT(now[2], 200);
}

}  // namespace
}  // namespace kivra::runtime
