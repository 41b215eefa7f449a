// The kit's text fields drawn by the real renderer on lavapipe at scale 2, against their PNG under
// tests/kivra_render within 2/255 a channel: an empty field with its placeholder, a field with a
// selection, a secure field, and a text area holding a bullet list and a Hebrew line.
// KIVRA_RENDER_WRITE_GOLDEN=1 writes the file anew.

#include <gtest/gtest.h>

#include "base/file.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/gpu_frame.hpp"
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

// The field with the selection is bound to the state, so that it can hold the focus that shows
// its selection.
TextInput selected_field(Fields& f) {
  using kivra::el::handler_kinds::handler;
  TextInput field(f.selected);
  field.handlers.push_back([](kivra::el::El e) {
    e.input->edit = handler<TextEdit&(kivra::states::States&)>(
        [](kivra::states::States& s) -> TextEdit& { return s.get<Fields>().selected; });
    return e;
  });
  return field;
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
      .child(selected_field(f).build(kit).key("selected"))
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
  r.set_pixel_scale(kScale);
  kivra::testing::HarnessCore(runtime).advance(0.0);
  ASSERT_TRUE(r.find_path("selected/value/input")) << "the fields were built";
  ASSERT_TRUE(r.find_path("area/input"));
  ASSERT_TRUE(r.set_focus("selected/value/input", false));
  kivra::testing::HarnessCore(runtime).advance(0.0);

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto w = static_cast<std::uint32_t>(kWidth * kScale);
  const auto h = static_cast<std::uint32_t>(kHeight * kScale);
  kivra::render::expect_golden("kit_text_fields.png", w, h,
                               kivra::testing::draw_on_gpu(*gpu, r, w, h, "kit text fields", {0, 0, 0, 1}));
}

}  // namespace
}  // namespace kivra_kit::text_input

namespace kivra_kit::text_input {
namespace {

struct Bound {
  TextEdit edit;
  std::vector<std::string> changes;
};

kivra::el::El bound_view(Bound& b) {
  using kivra::el::handler_kinds::handler;
  TextInput field(b.edit);
  field.handlers.push_back([](kivra::el::El e) {
    e.input->edit = handler<TextEdit&(kivra::states::States&)>(
        [](kivra::states::States& s) -> TextEdit& { return s.get<Bound>().edit; });
    e.input->on_change = handler<void(kivra::states::States&, kivra::el::tx::Tx&)>(
        [](kivra::states::States& s, kivra::el::tx::Tx&) { s.get<Bound>().changes.emplace_back(s.get<Bound>().edit.text()); });
    return e;
  });
  return kivra::el::group().padding(20).child(std::move(field).build(kit::Kit::neutral(false)));
}

std::shared_ptr<const kivra::edit::keys::KeyEvent> key_event(kivra::edit::keys::Key::Kind kind, std::string text = {},
                                                            bool command = false, char32_t character = 0) {
  auto event = std::make_shared<kivra::edit::keys::KeyEvent>();
  event->value.kind = kind;
  event->value.text = text;
  event->value.character = character;
  event->key = text;
  event->named = kind != kivra::edit::keys::Key::Kind::text;
  event->command = event->primary = command;
  return event;
}

TEST(KitTextInputInRuntime, AClickFocusesTheFieldAndKeysEditTheBoundEditor) {
  using Kind = kivra::edit::keys::Key::Kind;
  kivra::testing::Harness<Bound> h(Bound{TextEdit(""), {}}, bound_view);
  h.advance(0.0);
  h.click("input");
  h.advance(0.0);
  ASSERT_TRUE(h.runtime().focus().focused_path) << "the click focuses the field";
  const auto send = [&](std::shared_ptr<const kivra::edit::keys::KeyEvent> event) {
    kivra::input::InputEvent in;
    in.kind = kivra::input::InputEvent::Kind::key_down;
    in.key = std::move(event);
    h.apply(in);
    h.advance(0.0);
  };
  for (const char* c : {"h", "é", "l", "l", "o"}) send(key_event(Kind::text, c));
  EXPECT_EQ(h.state().edit.text(), "héllo");
  send(key_event(Kind::command, {}, true, U'a'));
  send(key_event(Kind::backspace));
  EXPECT_EQ(h.state().edit.text(), "");
  send(key_event(Kind::command, {}, true, U'z'));
  EXPECT_EQ(h.state().edit.text(), "héllo");
  EXPECT_EQ(h.state().edit.range(), (std::pair<std::size_t, std::size_t>{0, 6})) << "undo brings the selection back";
  // Left would collapse that selection to its start: End puts the caret after the text first.
  send(key_event(Kind::end));
  send(key_event(Kind::left));
  send(key_event(Kind::left));
  send(key_event(Kind::backspace));
  EXPECT_EQ(h.state().edit.text(), "hélo");
  EXPECT_EQ(h.state().changes.back(), "hélo");
}

}  // namespace
}  // namespace kivra_kit::text_input

namespace kivra_kit::text_input {
namespace {

TEST(KitTextInputInRuntime, APasteGoesIntoAFieldWithoutAPasteHandlerOfItsOwn) {
  namespace action = kivra::runtime::action;
  using kivra::clipboard::content::ClipboardContent;
  kivra::testing::Harness<Bound> h(Bound{TextEdit(""), {}}, bound_view);
  h.advance(0.0);
  h.click("input");
  h.advance(0.0);
  kivra::runtime::RuntimeCore& r = h.runtime();
  ASSERT_TRUE(r.focus().focused_path);
  const auto paste = [&](ClipboardContent content) {
    kivra::el::tx::Tx frame;
    return r.run_action(action::Action::make<action::Kind::paste>(action::ClipboardPaste{
                            std::make_shared<const ClipboardContent>(std::move(content)), r.focus().focused_path, 1}),
                        frame);
  };
  EXPECT_TRUE(paste(ClipboardContent::from_text("one\ntwo")));
  EXPECT_EQ(h.state().edit.text(), "onetwo") << "a single-line field drops the pasted line feed";
  EXPECT_EQ(h.state().changes.back(), "onetwo");
  EXPECT_TRUE(paste(ClipboardContent::from_text(" x").with_html(std::string_view("<b>bold</b>"))));
  EXPECT_EQ(h.state().edit.text(), "onetwo x") << "a plain field takes the plain text";
}

}  // namespace
}  // namespace kivra_kit::text_input

namespace kivra_kit::text_input {
namespace {

struct Notes {
  TextEdit edit;
};

kivra::el::El notes_view(Notes& n) {
  using kivra::el::handler_kinds::handler;
  TextArea area(n.edit);
  area.handlers.push_back([](kivra::el::El e) {
    e.input->edit = handler<TextEdit&(kivra::states::States&)>(
        [](kivra::states::States& s) -> TextEdit& { return s.get<Notes>().edit; });
    return e;
  });
  return kivra::el::group()
      .column()
      .child(std::move(area).build(kit::Kit::neutral(false)))
      .child(kivra::el::group().key("next").size(40, 20).focusable());
}

TEST(KitTextInputInRuntime, TabIndentsAListItemAndOtherwiseMovesTheFocus) {
  for (const bool list : {true, false}) {
    TextEdit edit("item");
    edit.set_rich(true);
    edit.set_line_mode(kivra::edit::LineMode::MultiLine);
    edit.blocks_mut() = {list ? Block::bullet(0) : Block::paragraph()};
    edit.sync_invariants();
    kivra::testing::Harness<Notes> h(Notes{edit}, notes_view);
    h.advance(0.0);
    h.click("input");
    h.advance(0.0);
    kivra::runtime::RuntimeCore& r = h.runtime();
    const std::optional<std::string> field = r.focus().focused_path;
    ASSERT_TRUE(field);
    kivra::el::tx::Tx tx;
    EXPECT_TRUE(r.route_key(*key_event(kivra::edit::keys::Key::Kind::tab), false, tx));
    if (list) {
      EXPECT_EQ(h.state().edit.blocks(), (std::vector<Block>{Block::bullet(1)})) << "one level in";
      EXPECT_EQ(r.focus().focused_path, field) << "the field keeps the focus";
    } else {
      EXPECT_EQ(h.state().edit.text(), "item") << "no tab typed into a paragraph";
      EXPECT_NE(r.focus().focused_path, field) << "Tab moves on";
    }
  }
}

}  // namespace
}  // namespace kivra_kit::text_input
