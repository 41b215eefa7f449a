// Hover and press colours drawn by the real renderer on lavapipe: two buttons driven through the
// harness, against their PNGs under tests/kivra_render within 2/255 a channel, with a probe at
// each button's centre. KIVRA_RENDER_WRITE_GOLDEN=1 writes the files anew.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

constexpr std::uint32_t kStripWidth = 240;
constexpr std::uint32_t kStripHeight = 80;

el::handler_kinds::Action noted(std::string line) {
  return el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
      [line](states::States& s, el::tx::Tx&) { s.get<testing::Recording>().lines.push_back(line); });
}

// Two red buttons on white, 80 by 40 points: "first" at (20, 20), blue while hovered, and
// "second" at (140, 20), green while pressed.
el::El two_buttons(testing::Recording&) {
  return el::group()
      .size(240, 80)
      .bg({1, 1, 1, 1})
      .child(el::group().key("first").absolute(20, 20).size(80, 40).bg({1, 0, 0, 1}).hover_bg({0, 0, 1, 1}).on_press(noted("press first")))
      .child(el::group().key("second").absolute(140, 20).size(80, 40).bg({1, 0, 0, 1}).press_bg({0, 1, 0, 1}).on_press(noted("press second")));
}

using Rgb = std::array<int, 3>;

Rgb probe(const std::vector<std::uint8_t>& rgba, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * kStripWidth + x) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2]};
}

bool near(const Rgb& a, const Rgb& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (a[i] - b[i] > 2 || b[i] - a[i] > 2) return false;
  }
  return true;
}

std::vector<std::uint8_t> draw(testing::Harness<testing::Recording>& h, const render::Gpu& gpu) {
  const auto format = gpu::TextureFormat::Rgba8Unorm;
  auto target = render::Offscreen::with_format(gpu.device, kStripWidth, kStripHeight, format);
  render::Renderer renderer(gpu.device, format);
  RuntimeCore& r = h.runtime();
  renderer.prepare(gpu.device, gpu.queue, r.paint_resources(), r.draw_list(), kStripWidth, kStripHeight);
  auto encoder = gpu.device.create_command_encoder("two buttons");
  renderer.draw(encoder, target.view, {0, 0, 0, 1});
  target.copy(encoder);
  renderer.submit(gpu.queue, std::move(encoder));
  return target.read(gpu.device);
}

// The pointer over the first button shows its hover colour; a press held on the second shows
// its press colour. A held press keeps hover on the pressed element alone and shows the press
// colour only while the pointer is inside it, so the two states are two frames.
TEST(PointerOnGpu, TheHoveredAndTheHeldButtonShowTheirColoursAndMatchTheirGoldens) {
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const Rgb red{255, 0, 0};
  const Rgb blue{0, 0, 255};
  const Rgb green{0, 255, 0};
  testing::Harness<testing::Recording> h(testing::Recording{}, two_buttons, kStripWidth, kStripHeight);
  h.advance(0.0);

  h.move(60, 40);
  for (int i = 0; i < 10; ++i) h.advance(1.0 / 60.0);
  const auto hovered = draw(h, **gpu);
  EXPECT_TRUE(near(probe(hovered, 60, 40), blue)) << "the first button's hover colour";
  EXPECT_TRUE(near(probe(hovered, 180, 40), red)) << "the second at rest";
  render::expect_golden("pointer_first_hovered.png", kStripWidth, kStripHeight, hovered);

  h.press_at(180, 40);
  for (int i = 0; i < 10; ++i) h.advance(1.0 / 60.0);
  const auto held = draw(h, **gpu);
  EXPECT_TRUE(near(probe(held, 180, 40), green)) << "the second button's press colour";
  EXPECT_TRUE(near(probe(held, 60, 40), red)) << "the first, no longer under the pointer";
  render::expect_golden("pointer_second_held.png", kStripWidth, kStripHeight, held);

  h.release_at(180, 40);
  h.advance(1.0 / 60.0);
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"press second"}));
}

}  // namespace
}  // namespace kivra::runtime
