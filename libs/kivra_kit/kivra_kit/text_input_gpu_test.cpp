// The kit's text fields drawn by the real renderer on lavapipe at scale 2, against their PNG under
// tests/kivra_render within 2/255 a channel: an empty field with its placeholder, a field with a
// selection, a secure field, and a text area holding a bullet list and a Hebrew line.
// KIVRA_RENDER_WRITE_GOLDEN=1 writes the file anew.

#include <gtest/gtest.h>

#include "base/file.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra_kit/text_input.hpp"

namespace kivra_kit::text_input {
namespace {

using kivra::edit::TextEdit;
using kivra::edit::model::Block;

constexpr float kScale = 2;
constexpr std::uint32_t kWidth = 300;
constexpr std::uint32_t kHeight = 240;

struct Fields {
  TextEdit empty{""};
  TextEdit selected{"héllo wörld"};
  TextEdit secret{"hunter2"};
  TextEdit area{"first item\nsecond item\nשלום עולם"};
};

Fields fields() {
  Fields f;
  f.selected.set_selection(2, 7);
  f.secret.set_secure(true);
  f.area.set_line_mode(kivra::edit::LineMode::MultiLine);
  f.area.set_rich(true);
  f.area.blocks_mut() = {Block::bullet(0), Block::bullet(0), Block::paragraph()};
  f.area.sync_invariants();
  return f;
}

kivra::el::El view(Fields& f) {
  const kit::Kit kit = kit::Kit::neutral(false);
  TextInput empty(f.empty);
  empty.placeholder = "Search";
  TextInput secret(f.secret);
  secret.clearable = true;
  return kivra::el::group()
      .bg(kit.bg_base)
      .column()
      .padding(10)
      .gap(10)
      .child(std::move(empty).build(kit).key("empty"))
      .child(TextInput(f.selected).build(kit).key("selected"))
      .child(std::move(secret).build(kit).key("secret"))
      .child(TextArea(f.area).build(kit).key("area"));
}

TEST(KitTextInputOnGpu, FieldsMatchTheirGolden) {
  // DejaVu Sans and Noto Sans Hebrew, registered by path, are the only fonts.
  const std::string latin = base::file::read_file(kivra::text::testing::need(kivra::text::testing::DEJAVU_SANS)).value_or("");
  const std::string hebrew = base::file::read_file(kivra::text::testing::need(kivra::text::testing::NOTO_HEBREW)).value_or("");
  const kivra::text::fonts::SystemFontIndex no_system_fonts;
  kivra::runtime::Config config;
  config.width = kWidth;
  config.height = kHeight;
  config.text = std::make_shared<kivra::text::TextSystem>(
      std::vector<kivra::text::FontData>{std::as_bytes(std::span(latin)), std::as_bytes(std::span(hebrew))},
      kivra::text::families::Pair{"DejaVu Sans", "DejaVu Sans"}, no_system_fonts);
  kivra::runtime::Runtime<Fields> runtime(fields(), std::move(config), view);
  kivra::runtime::RuntimeCore& r = runtime;
  r.pixel_scale = kScale;
  kivra::testing::HarnessCore(runtime).advance(0.0);
  ASSERT_TRUE(r.find_path("selected/value/input")) << "the fields were built";
  ASSERT_TRUE(r.find_path("area/input"));

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto format = kivra::gpu::TextureFormat::Rgba8Unorm;
  const auto w = static_cast<std::uint32_t>(kWidth * kScale);
  const auto h = static_cast<std::uint32_t>(kHeight * kScale);
  auto target = kivra::render::Offscreen::with_format((*gpu)->device, w, h, format);
  kivra::render::Renderer renderer((*gpu)->device, format);
  renderer.prepare((*gpu)->device, (*gpu)->queue, r.paint_resources(), r.draw_list(), w, h);
  auto encoder = (*gpu)->device.create_command_encoder("kit text fields");
  renderer.draw(encoder, target.view, {0, 0, 0, 1});
  target.copy(encoder);
  renderer.submit((*gpu)->queue, std::move(encoder));
  kivra::render::expect_golden("kit_text_fields.png", w, h, target.read((*gpu)->device));
}

}  // namespace
}  // namespace kivra_kit::text_input
