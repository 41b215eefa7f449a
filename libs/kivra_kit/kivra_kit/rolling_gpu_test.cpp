// A rolling "Copy" at rest, laid out and painted grapheme by grapheme from one run layout at
// pixel scale 2, drawn by the real renderer on lavapipe and held against its PNG under
// tests/kivra_render within 2/255 a channel. KIVRA_RENDER_WRITE_GOLDEN=1 writes it anew.

#include <gtest/gtest.h>

#include "base/file.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/testing/gpu_frame.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra_kit/rolling_text.hpp"

namespace kivra_kit::rolling_text {
namespace {

using namespace kivra;
using kivra::testing::Recording;

constexpr std::uint32_t kCopyWidth = 120;
constexpr std::uint32_t kCopyHeight = 60;

el::El copy_view(Recording&) {
  static const kit::Kit kit = kit::Kit::neutral(false);
  RollingText label;
  label.key = "copy";
  label.text = "Copy";
  el::text_spec::TextFont font;
  font.size = 16;
  label.font = font;
  label.color = color::Color{0.1F, 0.1F, 0.12F, 1};
  return el::group().bg({1, 1, 1, 1}).padding(12).child(el::group().row().child(std::move(label).build(kit)));
}

TEST(RollingTextOnGpu, ACopyLabelAtRestMatchesItsGolden) {
  static const std::string dejavu = base::file::read_file(text::testing::need(text::testing::DEJAVU_SANS)).value_or("");
  text::fonts::SystemFontIndex none;
  runtime::Config config;
  config.width = kCopyWidth / 2.0F;
  config.height = kCopyHeight / 2.0F;
  config.pixel_scale = 2;
  config.text = std::make_shared<text::TextSystem>(std::vector<text::FontData>{std::as_bytes(std::span(dejavu))},
                                                   text::families::Pair{"DejaVu Sans", "DejaVu Sans"}, none);
  runtime::Runtime<Recording> rt(Recording{}, std::move(config), copy_view);
  kivra::testing::HarnessCore h(rt);
  h.advance(0.0);
  runtime::RuntimeCore& r = rt;
  ASSERT_EQ(r.layout().text->run_layouts().size(), 1u) << "the four glyphs share one run layout";
  std::size_t glyphs = 0;
  for (const render::Instance& i : r.draw_list()) glyphs += i.kind() == 2.0F;
  EXPECT_EQ(glyphs, 4u);

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  render::expect_golden("rolling_copy.png", kCopyWidth, kCopyHeight, kivra::testing::draw_on_gpu(*gpu, r, kCopyWidth, kCopyHeight, "rolling copy"));
}

}  // namespace
}  // namespace kivra_kit::rolling_text
