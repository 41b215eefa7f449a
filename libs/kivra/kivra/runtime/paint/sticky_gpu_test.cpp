// A grouped list with sticky section headers, revealed to a row under a stuck header, drawn by the
// real renderer on lavapipe against its PNG under tests/kivra_render within 2/255 a channel.
// KIVRA_RENDER_WRITE_GOLDEN=1 writes the file anew.

#include <gtest/gtest.h>

#include <string>

#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

constexpr std::uint32_t kWidth = 300;
constexpr std::uint32_t kHeight = 400;
constexpr float kHeader = 24.0F;
constexpr float kMargin = 8.0F;

el::El fixed(el::El e) {
  e.style.set_flex_shrink(0.0F);
  return e;
}

// 20 sections of a 24-point blue header that sticks to the top, with a shadow while stuck, and
// five 40-point rows in two greys (row 77 red); a green footer sticks to the bottom.
el::El grouped(testing::Recording&) {
  el::El list = el::group().key("list").size(300, 400).column().scroll_y().reveal_margin(kMargin);
  for (int s = 0, row = 0; s < 20; ++s) {
    el::Sticky top{el::StickyEdge::Top, 0.0F, false, {el::Shadow{0, 2, 4, 0, {0, 0, 0, 0.6F}, false}}};
    el::El section = fixed(el::group().key("s" + std::to_string(s)).column())
                         .child(fixed(el::group().key("h" + std::to_string(s)).size(300, kHeader).bg({0.2F, 0.3F, 0.8F, 1}).sticky(top)));
    for (int j = 0; j < 5; ++j, ++row) {
      const float shade = row % 2 == 0 ? 0.92F : 0.8F;
      const color::Color fill = row == 77 ? color::Color{0.9F, 0.2F, 0.2F, 1} : color::Color{shade, shade, shade, 1};
      section = std::move(section).child(fixed(el::group().key("row-" + std::to_string(row)).size(300, 40).bg(fill)));
    }
    list = std::move(list).child(std::move(section));
  }
  list = std::move(list).child(
      fixed(el::group().key("foot").size(300, 30).bg({0.1F, 0.6F, 0.2F, 1}).sticky(el::Sticky{el::StickyEdge::Bottom, 0.0F, false, {}})));
  return el::group().bg({1, 1, 1, 1}).child(fixed(std::move(list)));
}

TEST(StickyOnGpu, AGroupedListRevealedToRow77ShowsItBelowItsStuckHeaderAndMatchesItsGolden) {
  testing::Harness<testing::Recording> h(testing::Recording{}, grouped, kWidth, kHeight);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  // From the end of the list, so that the row lies above the view and its top is what is shown.
  const std::uint32_t list = *r.find_path("list");
  types::ScrollState& state = r.scrolls.at(r.nodes[list].id);
  state.y = 1e6;
  h.advance(1.0 / 60.0);
  r.pending.reveals.push_back(el::tx::ScrollReveal{"list/row-77"});
  h.advance(1.0 / 60.0);
  const std::uint32_t row = *r.find_path("list/s15/row-77");
  const std::uint32_t header = *r.find_path("list/s15/h15");
  EXPECT_FLOAT_EQ(r.paint_scratch.screen[header][1], 0.0F) << "row 77's section header is stuck at the top";
  EXPECT_FLOAT_EQ(r.paint_scratch.screen[row][1], kHeader + kMargin) << "the row sits the header plus the margin below";

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto format = gpu::TextureFormat::Rgba8Unorm;
  auto target = render::Offscreen::with_format((*gpu)->device, kWidth, kHeight, format);
  render::Renderer renderer((*gpu)->device, format);
  renderer.prepare((*gpu)->device, (*gpu)->queue, r.paint_resources(), r.draw_list(), kWidth, kHeight);
  auto encoder = (*gpu)->device.create_command_encoder("sticky list");
  renderer.draw(encoder, target.view, {0, 0, 0, 1});
  target.copy(encoder);
  renderer.submit((*gpu)->queue, std::move(encoder));
  const auto rgba = target.read((*gpu)->device);

  // The row's colour just below its top, and the header's above it.
  const auto probe = [&](int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * kWidth + x) * 4;
    return std::array<int, 3>{rgba[at], rgba[at + 1], rgba[at + 2]};
  };
  const int top = static_cast<int>(kHeader + kMargin);
  const auto row_colour = probe(150, top + 20);
  EXPECT_EQ(probe(150, top + 1), row_colour) << "row 77 starts at the header's height plus the margin";
  EXPECT_GT(row_colour[0], row_colour[2] + 100) << "and it is the red row";
  EXPECT_GT(probe(150, 12)[2], probe(150, 12)[0] + 50) << "the blue header above it";
  render::expect_golden("sticky_list.png", kWidth, kHeight, rgba);
}

}  // namespace
}  // namespace kivra::runtime
