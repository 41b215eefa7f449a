// Two text inputs drawn by the real renderer on lavapipe at scale 2, against their PNG under
// tests/kivra_render within 2/255 a channel: a rich editor with a bold word, a bullet, a quote and
// a code line, and a secure field. KIVRA_RENDER_WRITE_GOLDEN=1 writes the file anew.

#include <gtest/gtest.h>


#include "base/file.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime {
namespace {

using edit::model::Block;
using edit::model::Mark;

constexpr float kFieldsScale = 2;
constexpr std::uint32_t kFieldsWidth = 300;
constexpr std::uint32_t kFieldsHeight = 180;

struct EditFields {
  edit::TextEdit rich;
  edit::TextEdit secret;
};

EditFields edit_fields() {
  EditFields f{edit::TextEdit("A bold word\nlist item\nquoted line\ncode line"), edit::TextEdit("hunter2")};
  f.rich.set_line_mode(edit::LineMode::MultiLine);
  f.rich.blocks_mut() = {Block::paragraph(), Block::bullet(1), Block::quote(), Block::code()};
  f.rich.marks_mut() = {{Mark::bold(), 2, 6}};
  f.rich.sync_invariants();
  f.secret.set_secure(true);
  return f;
}

el::El two_fields(EditFields& f) {
  el::text_spec::TextFont font;
  font.size = 13;
  el::El rich = el::text_input(f.rich, font).key("rich").size(280, 110).color({0, 0, 0, 1});
  el::El secret = el::text_input(f.secret, font).single_line().key("secret").size(280, 20).color({0, 0, 0, 1});
  return el::group().bg({1, 1, 1, 1}).column().padding(10).gap(10).child(std::move(rich)).child(std::move(secret));
}

TEST(EditOnGpu, RichAndSecureFieldsMatchTheirGolden) {
  // DejaVu Sans and its bold, registered by path, are the only fonts, so that the frame does not
  // depend on the machine's fonts.
  constexpr text::testing::FontFile kBold{"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "fonts-dejavu-core"};
  const std::string regular = base::file::read_file(text::testing::need(text::testing::DEJAVU_SANS)).value_or("");
  const std::string bold = base::file::read_file(text::testing::need(kBold)).value_or("");
  const text::fonts::SystemFontIndex no_system_fonts;
  Config config;
  config.width = kFieldsWidth;
  config.height = kFieldsHeight;
  config.text = std::make_shared<text::TextSystem>(
      std::vector<text::FontData>{std::as_bytes(std::span(regular)), std::as_bytes(std::span(bold))},
      text::families::Pair{"DejaVu Sans", "DejaVu Sans"}, no_system_fonts);
  Runtime<EditFields> runtime(edit_fields(), std::move(config), two_fields);
  RuntimeCore& r = runtime;
  r.set_pixel_scale(kFieldsScale);
  testing::HarnessCore(runtime).advance(0.0);
  const std::uint32_t secret = *r.find_path("secret");
  ASSERT_TRUE(r.arena().nodes[secret].text);
  EXPECT_EQ(r.arena().nodes[secret].text->source_text(), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022") << "seven bullets";

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto format = gpu::TextureFormat::Rgba8Unorm;
  const auto w = static_cast<std::uint32_t>(kFieldsWidth * kFieldsScale);
  const auto hgt = static_cast<std::uint32_t>(kFieldsHeight * kFieldsScale);
  auto target = render::Offscreen::with_format((*gpu)->device, w, hgt, format);
  render::Renderer renderer((*gpu)->device, format);
  renderer.prepare((*gpu)->device, (*gpu)->queue, r.paint_resources(), r.draw_list(), w, hgt);
  auto encoder = (*gpu)->device.create_command_encoder("edit fields");
  renderer.draw(encoder, target.view, {0, 0, 0, 1});
  target.copy(encoder);
  renderer.submit((*gpu)->queue, std::move(encoder));
  const auto rgba = target.read((*gpu)->device);

  render::expect_golden("edit_fields.png", w, hgt, rgba);
}

}  // namespace
}  // namespace kivra::runtime
