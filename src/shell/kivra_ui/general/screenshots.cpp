#include "kivra_ui/general/screenshots.hpp"

#include <cstdlib>
#include <functional>
#include <memory>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_ui/general/shortcut_recorder.hpp"
#include "screenshots/screenshots.hpp"
#include "screenshots/system_shortcut.hpp"

namespace tavrin::kivra_ui::general {

namespace {

namespace el = kivra::el;
using el::El;
namespace fs = std::filesystem;

std::string text(std::string_view english) { return std::string(desktop::i18n::translate(english)); }

El small(std::string key, std::string words, kivra::color::Color colour) {
  return el::text_owned(std::move(words)).key(std::move(key)).font(small_text_style()).color(colour).wrap();
}

}  // namespace

El labelled_row(const ViewContext& context, std::string key, std::string label, El control) {
  return el::group().key(std::move(key)).row().gap(8).items_center()
      .child(el::text_owned(std::move(label)).key("label").font(small_text_style()).color(context.theme.text_muted).grow(1))
      .child(std::move(control));
}

fs::path default_screenshot_folder() { return screenshots::default_folder(); }

std::string folder_label(const fs::path& folder) {
  fs::path trimmed = folder;
  if (trimmed.has_filename() || trimmed == trimmed.root_path()) {
    // "/a/b" names b; "/" and "" have no last component and show whole.
  } else {
    trimmed = trimmed.parent_path();
  }
  const std::string last = trimmed.filename().string();
  return base::unicode::utf8_lossy(last.empty() ? folder.string() : last);
}

void open_keyboard_settings_press(DesktopWindowState&, el::tx::Tx&) { screenshots::system_shortcut::open_keyboard_settings(); }

El screenshots_section(const DesktopWindowState& state, const ViewContext& context, bool shortcut_conflict) {
  const auto& kit = context.theme;
  const auto& configured = state.edit.screenshots.folder;
  const fs::path folder = configured ? fs::path(*configured) : default_screenshot_folder();
  El column = el::group().key("screenshots").column().gap(12)
                  .child(labelled_row(context, "screenshot-shortcut", text("Shortcut"),
                                      general::shortcut_field(state, context, 6, text("Shortcut"))))
                  .child(labelled_row(context, "screenshot-folder", text("Saves to"),
                                      el::text_owned(folder_label(folder)).key("value").font(small_text_style()).color(kit.text_base)));
  if (!shortcut_conflict) return column;
  kivra_kit::actions::Button open;
  open.label = text("Open Keyboard Settings");
  const el::handler_kinds::Action press = kivra::states::wrap<DesktopWindowState>(open_keyboard_settings_press);
  open.on_press = {press};
  El button = std::move(std::move(open).build(kit).key("open-keyboard-settings"))
                  .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
  return std::move(column).child(
      el::group().key("system-shortcut").column().gap(8)
          .child(small("copy",
                       text("Your desktop takes this shortcut first. Turn off its screenshot shortcuts in Keyboard › "
                            "Keyboard Shortcuts › Screenshots, or choose another"),
                       kit.text_muted))
          .child(el::group().key("actions").row().child(std::move(button))));
}

El keyboard_language_block(const DesktopWindowState& state, const ViewContext& context) {
  const auto& kit = context.theme;
  El block = el::group().key("keyboard-language").column().gap(8);
  const auto& layouts = state.host_record.input_sources;
  if (layouts.empty()) return std::move(block).child(small("none", text("No keyboard layouts found yet"), kit.text_muted));
  block = std::move(block).child(small("hint", text("A layout you leave on Don't switch keeps the language as set"), kit.text_muted));
  for (const auto& layout : layouts) {
    // The layout's mapped dictation language, or "Don't switch" for a layout that keeps it.
    const auto& mappings = state.edit.keyboard_language.mappings;
    const auto mapped = mappings.find(layout.id);
    block = std::move(block).child(labelled_row(
        context, "layout-" + layout.id, layout.name,
        el::text_owned(mapped == mappings.end() ? text("Don't switch") : mapped->second)
            .key("value").font(small_text_style()).color(kit.text_base)));
  }
  return block;
}

}  // namespace tavrin::kivra_ui::general
