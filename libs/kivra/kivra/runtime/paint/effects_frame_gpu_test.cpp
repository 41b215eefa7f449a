// One frame of a small view through the real runtime, paint and renderer on lavapipe, against a
// PNG under tests/kivra_render within 2/255 a channel: a canvas with a filled and stroked path
// drawn half on, a 256 × 128 picture with mips in a cover box, a group blurred with sigma 6 and a frosted
// box over black and white bars. KIVRA_RENDER_WRITE_GOLDEN=1 writes the file anew.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kivra/el/shape.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/image/mips.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

constexpr std::uint32_t kEffectsWidth = 320;
constexpr std::uint32_t kEffectsHeight = 200;

struct EffectsScene {};

Rc<const pixels::Pixels> effects_picture() {
  auto image = pixels::Pixels::new_();
  std::vector<std::uint8_t> rgba(256 * 128 * 4);
  for (std::uint32_t y = 0; y < 128; ++y) {
    for (std::uint32_t x = 0; x < 256; ++x) {
      const std::size_t at = (std::size_t{y} * 256 + x) * 4;
      rgba[at] = static_cast<std::uint8_t>(x);
      rgba[at + 1] = static_cast<std::uint8_t>(y * 2);
      rgba[at + 2] = static_cast<std::uint8_t>((x / 32 + y / 32) % 2 * 255);
      rgba[at + 3] = 255;
    }
  }
  auto decoded = image::build_mips(256, 128, rgba);
  EXPECT_TRUE(decoded.has_value());
  image->set_decoded(std::make_shared<const image::Decoded>(std::move(*decoded)));
  return image;
}

el::El effects_view(const Rc<const pixels::Pixels>& image) {
  el::El bars = el::group().key("bars").absolute(0, 0).size(kEffectsWidth, kEffectsHeight).row();
  for (std::uint32_t i = 0; i < kEffectsWidth / 8; ++i) {
    bars = std::move(bars).child(el::group().size(8, kEffectsHeight).bg(i % 2 == 0 ? color::Color{1, 1, 1, 1} : color::Color{0, 0, 0, 1}));
  }
  const auto outline = shape::Path{}.move_to({10, 70}).line_to({50, 10}).quad_to({90, 10}, {90, 70}).close();
  const auto shape = std::make_shared<const shape::Shape>(
      shape::Shape{}.fill_path(outline, {0.9F, 0.2F, 0.2F, 1}).stroke_path(outline, true, {0.1F, 0.3F, 0.9F, 1}, 4).drawn(0.5F));
  el::El soft = el::group().key("soft").absolute(24, 112).size(72, 56).bg({0.1F, 0.8F, 0.3F, 1});
  soft.visual.blur = 6;
  el::El glass = el::group().key("glass").absolute(150, 110).size(150, 72).radius(18);
  glass.cold_mut().backdrop_blur = 10;
  return el::group()
      .size(kEffectsWidth, kEffectsHeight)
      .child(std::move(bars))
      .child(el::canvas(shape).key("canvas").absolute(10, 10).size(100, 80))
      .child(el::group().key("picture").absolute(130, 10).size(160, 80).pixels_fit(image, pixels::FitMode::Cover))
      .child(std::move(soft))
      .child(std::move(glass));
}

TEST(EffectsFrameOnGpu, PathsPicturesBlurredGroupsAndFrostedGlassMatchTheGolden) {
  const auto image = effects_picture();
  testing::Harness<EffectsScene> h(EffectsScene{}, [&](EffectsScene&) { return effects_view(image); }, kEffectsWidth, kEffectsHeight);
  h.advance(0.0);
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  RuntimeCore& r = h.runtime();
  auto target = render::Offscreen::with_format((*gpu)->device, kEffectsWidth, kEffectsHeight, gpu::TextureFormat::Rgba8Unorm);
  render::Renderer renderer((*gpu)->device, gpu::TextureFormat::Rgba8Unorm);
  renderer.upload_images((*gpu)->device, (*gpu)->queue, r.image_pages());
  renderer.prepare((*gpu)->device, (*gpu)->queue, r.paint_resources(), r.draw_list(), kEffectsWidth, kEffectsHeight);
  auto encoder = (*gpu)->device.create_command_encoder("effects");
  renderer.draw(encoder, target.view, {0, 0, 0, 1});
  target.copy(encoder);
  renderer.submit((*gpu)->queue, std::move(encoder));
  const auto rgba = target.read((*gpu)->device);
  EXPECT_EQ(renderer.layer_stats().blur_setups, 1U);
  render::expect_golden("effects_frame.png", kEffectsWidth, kEffectsHeight, rgba);
}

}  // namespace
}  // namespace kivra::runtime
