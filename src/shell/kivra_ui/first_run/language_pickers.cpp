#include "kivra_ui/first_run/language_pickers.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "kivra/el/cursor.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/menu.hpp"
#include "kivra_kit/select.hpp"
#include "kivra_ui/general/app_rows.hpp"
#include "kivra_ui/language/options.hpp"
#include "kivra_ui/state/language_label.hpp"
#include "kivra_ui/pieces/scrim.hpp"
#include "kivra_ui/pieces/window_press.hpp"

namespace tavrin::kivra_ui::first_run {

namespace {

namespace el = kivra::el;
using el::El;

constexpr std::string_view kInterfaceMenu = "first-run-language";
constexpr std::string_view kDictationSelect = "first-run-dictation-language";

const kivra::text::icon::Icon kGlobe{
    "tavrin-row-globe",
    R"(<circle cx="10" cy="10" r="7" fill="none" stroke="currentColor" stroke-width="1.4"/><path d="M3 10h14M10 3c2.2 2 2.2 12 0 14M10 3c-2.2 2-2.2 12 0 14" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round"/>)",
    20};

El pointer(El e) { return std::move(e).cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}}); }

}  // namespace

El interface_language_picker(const DesktopWindowState& state, const ViewContext& context, kivra::color::Color foreground,
                             kivra::color::Color hover, std::vector<El>& layers) {
  const auto& kit = context.theme;
  // The languages' own names are written as they are; only "System" is translated.
  const std::array<std::string, 4> options{looked_up("System"), "Eesti", "English", "Русский"};
  static constexpr std::array<std::string_view, 3> kCodes{"et", "en", "ru"};
  std::size_t current = 0;
  for (std::size_t i = 0; i < kCodes.size(); ++i) {
    if (state.edit.ui_language == kCodes[i]) current = i + 1;
  }
  const OpenLayer layer(9, 0, 0, std::string(kInterfaceMenu));
  const bool open = state.open_popup && state.open_popup->same_layer(layer);
  auto font = kit.text_body;
  font.line_height = 16;
  // The kit's menu keys its wrapper of the trigger "first-run-language-trigger".
  El trigger = el::group()
                   .key("control")
                   .label(looked_up("Interface language"))
                   .a11y_text(options[current])
                   .h(28)
                   .pl(6)
                   .pr(4)
                   .gap(6)
                   .row()
                   .items_center()
                   .radius(kit.radius_md)
                   .hover_bg(hover)
                   .focus_ring(foreground, 1, 0)
                   .child(el::icon(16, std::make_shared<const kivra::text::icon::Icon>(kGlobe)).key("globe").color(foreground))
                   .child(el::text_owned(options[current]).key("label").font(font).color(foreground))
                   .child(el::icon(16, std::make_shared<const kivra::text::icon::Icon>(
                                           open ? *kit.icon_chevron_up : *kit.icon_chevron_down))
                              .key("chevron")
                              .color(foreground));
  trigger.role = "combobox";
  trigger = pointer(std::move(trigger).focusable().on_press(window_press([layer](DesktopWindowState& s) { s.toggle_layer(layer); })));

  kivra_kit::menu::Menu menu{std::string(kInterfaceMenu)};
  menu.open = open;
  for (std::size_t i = 0; i < options.size(); ++i) {
    kivra_kit::menu::MenuItem item;
    item.label = options[i];
    item.checked = i == current;
    item.modifiers.push_back([i](El e) {
      return std::move(e).on_press(window_press([i](DesktopWindowState& s) {
        s.open_popup.reset();
        general::choose_interface_language(s, i);
      }));
    });
    menu = std::move(menu).item(std::move(item));
  }
  menu = std::move(menu).trigger(std::move(trigger));
  return with_scrim(std::move(menu)).build(kit, layers);
}

std::optional<El> dictation_language_picker(const DesktopWindowState& state, const ViewContext& context,
                                            std::vector<El>& layers) {
  const auto& kit = context.theme;
  const auto table = language::table_codes();
  const auto codes = language::language_options(table, state.transcription_model);
  const auto& chosen = state.edit.transcription.language;
  const auto at = std::ranges::find(codes, chosen);
  if (at == codes.end()) return std::nullopt;
  std::vector<std::string> labels;
  for (const auto& code : codes) labels.push_back(language_label(code));
  const std::string current = labels[static_cast<std::size_t>(at - codes.begin())];

  const OpenLayer layer(9, 0, 0, std::string(kDictationSelect));
  kivra_kit::select::Select select(std::string(kDictationSelect), 280);
  select.open = state.open_popup && state.open_popup->same_layer(layer);
  select.label = looked_up("Dictation language");
  for (const auto& label : labels) select.options.emplace_back(std::nullopt, label);
  select.trigger_modifier = [layer](El e) {
    return pointer(std::move(e).on_press(window_press([layer](DesktopWindowState& s) { s.toggle_layer(layer); })));
  };
  select.on_pick = [labels, codes](const std::string& picked) -> kivra_kit::menu::Modifier {
    const auto found = std::ranges::find(labels, picked);
    std::optional<std::string> code;
    if (found != labels.end()) code = codes[static_cast<std::size_t>(found - labels.begin())];
    return [code](El e) {
      return std::move(e).on_press(window_press([code](DesktopWindowState& s) {
        s.open_popup.reset();
        if (code) s.choose_dictation_language(*code);
      }));
    };
  };
  El control = with_scrim(std::move(select).current(current)).build(kit, layers);
  auto font = kit.text_body;
  font.size = 14;
  font.weight = 410;
  font.line_height = 20;
  return el::group()
      .key("dictation-language")
      .column()
      .gap(8)
      .child(el::text(looked_up("Dictation language")).key("label").font(font).color(kit.text_muted))
      .child(std::move(control).a11y_text(current));
}

}  // namespace tavrin::kivra_ui::first_run
