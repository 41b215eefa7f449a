// An image element's pixels reach the frame: paint places them in the window's image atlas and
// the renderer uploads its pages before the frame's prepare, as the window host does each frame.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "kivra/pixels/pixels.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

struct Picture {
  Rc<const pixels::Pixels> image;
};

Rc<const pixels::Pixels> solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 8 * 4; ++i) rgba.insert(rgba.end(), {r, g, b, 255});
  auto p = pixels::Pixels::new_();
  p->set(8, 4, std::move(rgba));
  return p;
}

TEST(ImagePaint, AnImageElementShowsItsPixelsOnceTheAtlasIsUploaded) {
  constexpr std::uint32_t kSize = 64;
  testing::Harness<Picture> harness(Picture{solid(255, 0, 0)}, [](Picture& s) {
    return el::group().child(el::group().key("picture").size(40, 20).pixels_fit(s.image, pixels::FitMode::Stretch));
  }, kSize, kSize);
  harness.advance(1.0 / 60);
  RuntimeCore& r = harness.runtime();
  ASSERT_EQ(r.paint().image_atlas.pages.size(), 1U);
  EXPECT_TRUE(r.paint().image_atlas.pages[0].dirty) << "the image's rows wait for the upload";

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto& device = (*gpu)->device;
  const auto format = gpu::TextureFormat::Rgba8Unorm;
  auto target = render::Offscreen::with_format(device, kSize, kSize, format);
  render::Renderer renderer(device, format);
  const auto frame = [&] {
    renderer.upload_images(device, (*gpu)->queue, r.image_pages());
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
  EXPECT_FALSE(r.paint().image_atlas.pages[0].dirty) << "the upload took the dirty rows";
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

  // The same image changed by its producer on another thread wakes the window, and the next
  // frame draws it from the same place in the atlas without building the view again.
  std::atomic<int> wakes = 0;
  r.reset_live_wake([&] { ++wakes; });
  harness.advance(1.0 / 60);
  const auto shown = std::const_pointer_cast<pixels::Pixels>(harness.state().image);
  const std::uint64_t builds = r.commit().view_runs;
  std::thread([&] {
    std::vector<std::uint8_t> green;
    for (int i = 0; i < 8 * 4; ++i) green.insert(green.end(), {0, 255, 0, 128});
    shown->set(8, 4, std::move(green));
  }).join();
  EXPECT_EQ(wakes.load(), 1);
  harness.advance(1.0 / 60);
  EXPECT_EQ(r.commit().view_runs, builds);
  rgba = frame();
  const auto changed = at(rgba, 20, 10);
  // Straight half-transparent green over black: the shader premultiplies it.
  EXPECT_LT(changed[0], 10);
  EXPECT_NEAR(changed[1], 128, 3);
  EXPECT_LT(changed[2], 10);

  // A new size is laid out again: the view is built once more.
  shown->set(4, 4, std::vector<std::uint8_t>(4 * 4 * 4, 255));
  harness.advance(1.0 / 60);
  harness.advance(1.0 / 60);
  EXPECT_GT(r.commit().view_runs, builds);
}

}  // namespace
}  // namespace kivra::runtime
