// A double-clicked word drawn by the real renderer on lavapipe, against its PNG under
// tests/kivra_render: at most 0.5% of the pixels may differ by more than 8 a channel.
// KIVRA_RENDER_WRITE_GOLDEN=1 writes the file anew.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/fonts/system_fonts.hpp"
#include "kivra/text/text_system.hpp"
#include "support/tree_paths.hpp"

namespace kivra::runtime {
namespace {

constexpr std::uint32_t kBandWidth = 320;
constexpr std::uint32_t kBandHeight = 80;

el::El spaced_paragraph(testing::Recording&) {
  el::El words = el::text("alpha    beta    gamma").key("words").selectable();
  words.text_part->font.size = 16.0F;
  return el::group().bg({1, 1, 1, 1}).padding(20).child(std::move(words));
}

TEST(SelectionOnGpu, ADoubleClickedWordShowsItsBandBehindTheGlyphs) {
  static const text::fonts::SystemFontIndex no_system_fonts;
  Config config;
  config.width = kBandWidth;
  config.height = kBandHeight;
  config.text = std::make_shared<text::TextSystem>(std::span<const text::FontData>{}, text::families::Pair{"Inter", "Inter"},
                                                   no_system_fonts);
  Runtime<testing::Recording> r(testing::Recording{}, std::move(config), spaced_paragraph);
  testing::HarnessCore h(r);
  h.advance(0.0);
  h.advance(1.0 / 60.0);
  std::vector<Rect> beta;
  r.push_range_rects(*r.first_keyed("words"), 9, 13, beta);
  ASSERT_EQ(beta.size(), 1U);
  const float x = (beta[0].x0 + beta[0].x1) / 2;
  const float y = (beta[0].y0 + beta[0].y1) / 2;
  for (int i = 0; i < 2; ++i) {
    h.press_at(x, y);
    h.release_at(x, y);
    h.advance(0.05);
  }
  ASSERT_EQ(r.selected_text(), "beta");

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto format = gpu::TextureFormat::Rgba8Unorm;
  auto target = render::Offscreen::with_format((*gpu)->device, kBandWidth, kBandHeight, format);
  render::Renderer renderer((*gpu)->device, format);
  renderer.prepare((*gpu)->device, (*gpu)->queue, r.paint_resources(), r.draw_list(), kBandWidth, kBandHeight);
  auto encoder = (*gpu)->device.create_command_encoder("selected word");
  renderer.draw(encoder, target.view, {1, 1, 1, 1});
  target.copy(encoder);
  renderer.submit((*gpu)->queue, std::move(encoder));
  const auto rgba = target.read((*gpu)->device);

  const auto path = support::in_tree("tests/kivra_render/selected_word.png");
  const char* write = std::getenv("KIVRA_RENDER_WRITE_GOLDEN");
  if (write != nullptr && std::string_view(write) == "1") ASSERT_TRUE(render::write_png(path, kBandWidth, kBandHeight, rgba).has_value());
  const auto golden = render::read_png(path, kBandWidth, kBandHeight);
  ASSERT_TRUE(golden.has_value()) << path;
  std::size_t off = 0;
  for (std::size_t p = 0; p + 3 < golden->size(); p += 4) {
    for (std::size_t c = 0; c < 4; ++c) {
      if (std::abs(int{(*golden)[p + c]} - int{rgba[p + c]}) > 8) {
        ++off;
        break;
      }
    }
  }
  EXPECT_LE(off, kBandWidth * kBandHeight / 200) << off << " pixels differ";
}

}  // namespace
}  // namespace kivra::runtime
