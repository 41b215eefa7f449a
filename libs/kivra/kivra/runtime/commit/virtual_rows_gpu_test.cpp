// A 10,000-row virtual list scrolled far down, drawn by the real renderer on lavapipe, against its
// PNG under tests/kivra_render within 2/255 a channel. KIVRA_RENDER_WRITE_GOLDEN=1 writes the file
// anew.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "kivra/el/virtual_rows.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

constexpr std::uint32_t kFarWidth = 300;
constexpr std::uint32_t kFarHeight = 600;

// Rows "row-0" to "row-9999", 20 and 44 points tall by index against an estimate of 24, in ten
// colours by index, on a white window: a row missing at an edge would show white.
color::Color far_row_color(std::uint64_t i) {
  const float shade = static_cast<float>(i % 10) / 10.0F;
  return {shade, 0.5F, 1.0F - shade, 1.0F};
}

el::El far_rows_view(testing::Recording&) {
  auto source = std::make_shared<el::virtual_rows::RowSource>();
  source->count = 10000;
  source->key = [](states::States&, std::uint64_t i) { return "row-" + std::to_string(i); };
  source->build = [](states::States&, std::uint64_t i) {
    el::El row = el::group().h(i % 2 == 0 ? 20.0F : 44.0F).bg(far_row_color(i));
    row.style.set_flex_shrink(0.0F);
    return row;
  };
  el::El list = el::group().key("list").column().growth({}).virtual_rows(std::move(source), 24);
  list.style.set_flex_shrink(0.0F);
  el::El viewport = el::group().key("viewport").size(300, 600).column().scroll_y().child(std::move(list));
  return el::group().bg({1, 1, 1, 1}).child(std::move(viewport));
}

TEST(VirtualRowsOnGpu, TheListScrolledFarDownShowsTheRowsAtItsOffsetEdgeToEdge) {
  testing::Harness<testing::Recording> h(testing::Recording{}, far_rows_view, kFarWidth, kFarHeight);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  r.run_with_tx([](states::States&, el::tx::Tx& tx) {
    tx.scrolls.push_back(el::tx::ScrollRequest{"viewport", std::nullopt, 120000.0F});
    return false;
  });
  h.advance(1.0 / 60.0);
  h.advance(1.0 / 60.0);
  const std::uint32_t viewport = *r.find_path("viewport");
  const double offset = r.scrolling().scrolls.at(r.arena().nodes[viewport].id).y;
  ASSERT_NEAR(offset, 120000.0, 1.0);
  const el::virtual_list::VirtualList& list = r.virtual_rows().virtual_lists.at(0).second;
  const auto top = list.row_at(static_cast<float>(offset));
  const auto bottom = list.row_at(static_cast<float>(offset) + 599.0F);
  ASSERT_TRUE(top && bottom);
  ASSERT_GE(top->index, list.start());
  ASSERT_LT(bottom->index, list.end()) << "the rows at both edges are mounted";

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto format = gpu::TextureFormat::Rgba8Unorm;
  auto target = render::Offscreen::with_format((*gpu)->device, kFarWidth, kFarHeight, format);
  render::Renderer renderer((*gpu)->device, format);
  renderer.prepare((*gpu)->device, (*gpu)->queue, r.paint_resources(), r.draw_list(), kFarWidth, kFarHeight);
  auto encoder = (*gpu)->device.create_command_encoder("far rows");
  renderer.draw(encoder, target.view, {0, 0, 0, 1});
  target.copy(encoder);
  renderer.submit((*gpu)->queue, std::move(encoder));
  const auto rgba = target.read((*gpu)->device);

  // The first and the last pixel rows are those rows' colours, not the white behind the list.
  const auto green_at = [&](std::uint32_t y) { return rgba[(y * kFarWidth + 150) * 4 + 1]; };
  const auto blue_at = [&](std::uint32_t y) { return int{rgba[(y * kFarWidth + 150) * 4 + 2]}; };
  EXPECT_LT(green_at(0), 250) << "no gap at the top edge";
  EXPECT_LT(green_at(kFarHeight - 1), 250) << "no gap at the bottom edge";
  // The window may blend in sRGB: the row's blue is either as given or sRGB-encoded.
  const auto shows_blue_of = [&](std::uint32_t y, std::uint64_t i) {
    const float linear = 1.0F - static_cast<float>(i % 10) / 10.0F;
    const float encoded = linear <= 0.0031308F ? 12.92F * linear : 1.055F * std::pow(linear, 1.0F / 2.4F) - 0.055F;
    const float seen = static_cast<float>(blue_at(y)) / 255.0F;
    return std::fabs(seen - linear) < 0.03F || std::fabs(seen - encoded) < 0.03F;
  };
  EXPECT_TRUE(shows_blue_of(0, top->index)) << "the row at the offset shows at the top: " << blue_at(0);
  EXPECT_TRUE(shows_blue_of(kFarHeight - 1, bottom->index)) << blue_at(kFarHeight - 1);

  render::expect_golden("virtual_rows_far.png", kFarWidth, kFarHeight, rgba);
}

}  // namespace
}  // namespace kivra::runtime
