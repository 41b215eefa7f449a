// A scrolled list drawn by the real renderer on lavapipe, against its PNG under tests/kivra_render
// within 2/255 a channel. KIVRA_RENDER_WRITE_GOLDEN=1 writes the file anew.

#include <gtest/gtest.h>


#include "kivra/input/canvas_input.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

constexpr std::uint32_t kWidth = 300;
constexpr std::uint32_t kHeight = 400;

// 250 rows of 40 points in shades of blue, the list's top edge fading over 12 points.
el::El tall_faded(testing::Recording&) {
  std::vector<el::El> rows;
  for (int i = 0; i < 250; ++i) {
    const float shade = static_cast<float>(i % 10) / 10.0F;
    el::El row = el::group().key("r" + std::to_string(i)).size(300, 40).bg({shade, shade, 1, 1});
    row.style.set_flex_shrink(0.0F);
    rows.push_back(std::move(row));
  }
  el::El list = el::group().key("list").size(300, 400).column().scroll_y().clip_fade(0, 12, 0, 0).children(std::move(rows));
  list.style.set_flex_shrink(0.0F);
  return el::group().bg({1, 1, 1, 1}).child(std::move(list));
}

TEST(ScrollOnGpu, TheTallListScrolledByTheWheelMatchesItsGoldenWithItsTopFadeAtFullStrength) {
  testing::Harness<testing::Recording> h(testing::Recording{}, tall_faded, kWidth, kHeight);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  r.wheel_input(input::canvas_input::WheelEvent{0, -80, 150, 200});
  h.advance(1.0 / 60.0);
  const std::uint32_t list = *r.find_path("list");
  ASSERT_EQ(r.scrolling().scrolls.at(r.arena().nodes[list].id).y, 80.0);
  EXPECT_EQ(r.arena().inherited[*r.find_path("list/r2")].fade[1], 12.0F) << "80 points hidden above: the fade is full";

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto format = gpu::TextureFormat::Rgba8Unorm;
  auto target = render::Offscreen::with_format((*gpu)->device, kWidth, kHeight, format);
  render::Renderer renderer((*gpu)->device, format);
  renderer.prepare((*gpu)->device, (*gpu)->queue, r.paint_resources(), r.draw_list(), kWidth, kHeight);
  auto encoder = (*gpu)->device.create_command_encoder("scrolled list");
  renderer.draw(encoder, target.view, {0, 0, 0, 1});
  target.copy(encoder);
  renderer.submit((*gpu)->queue, std::move(encoder));
  const auto rgba = target.read((*gpu)->device);

  render::expect_golden("scrolled_list.png", kWidth, kHeight, rgba);
}

}  // namespace
}  // namespace kivra::runtime
