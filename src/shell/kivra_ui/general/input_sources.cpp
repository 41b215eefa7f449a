#include "kivra_ui/general/input_sources.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include "kivra/el/cursor.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/select.hpp"
#include "kivra_ui/general/keyboard_language.hpp"
#include "kivra_ui/language/options.hpp"
#include "kivra_ui/state/language_label.hpp"
#include "kivra_ui/pieces/scrim.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra_ui/window_state.hpp"
#include "transcription/models.hpp"

namespace tavrin::kivra_ui::general {

namespace {

namespace el = kivra::el;
using el::El;

constexpr float kTriggerWidth = 220;

struct Option {
  std::string label;
  std::optional<std::string> code;  // none: "Don't switch"
  bool checked = false;
};

std::vector<Option> options_of(const InputSource& source, const std::optional<std::string>& current,
                               const std::string& fallback) {
  std::vector<Option> options;
  options.push_back({looked_up("Don't switch"), std::nullopt, !current});
  const std::string suggestion = transcription::models::input_source_language(source.languages, fallback);
  const auto table = language::table_codes();
  std::vector<InputSourceLanguageItem> items;
  for (const auto& code : drop_auto_unless_chosen(language::language_options(table, language::system_model()), current)) {
    input_source_language_items(items, code, suggestion, current, source.id);
  }
  for (auto& item : items) options.push_back({std::move(item.label), std::move(item.code), item.checked});
  return options;
}

}  // namespace

void input_source_language_items(std::vector<InputSourceLanguageItem>& items, const std::string& code,
                                 const std::string& suggested, const std::optional<std::string>& chosen,
                                 const std::string& source) {
  std::string label = language_label(code);
  if (!chosen && code == suggested) label += " \u00b7 " + looked_up("Suggested");
  items.push_back({std::move(label), source, code, chosen == code});
}

std::vector<std::string> drop_auto_unless_chosen(std::vector<std::string> codes, const std::optional<std::string>& current) {
  if (current == "auto") return codes;
  std::erase(codes, "auto");
  return codes;
}

void input_source_language_rows(const std::vector<InputSource>& sources, const DesktopWindowState& state,
                                const ViewContext& context, std::size_t first, std::vector<El>& rows,
                                std::vector<El>& layers) {
  const auto& kit = context.theme;
  const auto& mappings = state.saved.keyboard_language.mappings;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto& source = sources[i];
    const std::string k = std::to_string(first + i);
    std::optional<std::string> current;
    if (const auto found = mappings.find(source.id); found != mappings.end()) current = found->second;
    auto options = options_of(source, current, state.saved.transcription.language);
    const OpenLayer layer(9, 0, 0, "input-source-language" + k);
    kivra_kit::select::Select select("input-source-language" + k, kTriggerWidth);
    select.open = state.open_popup && state.open_popup->same_layer(layer);
    select.label = source.name + " \u00b7 " + looked_up("Language");
    for (const auto& option : options) select.options.emplace_back(std::nullopt, option.label);
    select.trigger_modifier = [layer](El e) {
      return std::move(e).on_press(window_press([layer](DesktopWindowState& s) { s.toggle_layer(layer); }));
    };
    select.on_pick = [options, id = source.id](const std::string& picked) -> kivra_kit::menu::Modifier {
      const auto chosen = std::ranges::find(options, picked, &Option::label);
      const std::optional<std::string> code = chosen == options.end() ? std::nullopt : chosen->code;
      return [code, id](El e) {
        return std::move(e).on_press(
            window_press([code, id](DesktopWindowState& s) { pick_input_source_language(id, code, s); }));
      };
    };
    // The checked option's label is the shown value: a chosen language is never marked. A
    // chosen code the menu lacks still names itself.
    const auto checked = std::ranges::find(options, true, &Option::checked);
    const std::string shown = checked != options.end() ? checked->label : language_label(*current);
    El trigger = with_scrim(std::move(select).current(shown)).build(kit, layers);
    rows.push_back(el::group()
                       .key("input-source" + k)
                       .column()
                       .gap(4)
                       .child(el::text_owned(source.name)
                                  .key("name")
                                  .font(small_text_style())
                                  .color(kit.text_base)
                                  .truncate()
                                  .min_w(0))
                       // The kit keys the trigger itself ("-trigger"), which its list is anchored to;
                       // the keyed group around it is the trigger's size, so a press on it opens the list.
                       .child(el::group().key("input-source-language" + k).row().w(kTriggerWidth).child(
                           std::move(trigger).cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}}))));
  }
}

}  // namespace tavrin::kivra_ui::general
