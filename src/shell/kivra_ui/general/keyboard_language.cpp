#include "kivra_ui/general/keyboard_language.hpp"

#include "base/unicode_text.hpp"

namespace tavrin::kivra_ui {

std::optional<std::string> collapse_whitespace(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = base::unicode::decode_first(text.substr(at));
    const bool space = decoded.valid && base::unicode::is_white_space(decoded.c);
    if (space) {
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      out.append(text.substr(at, decoded.length));
    }
    at += decoded.length;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace tavrin::kivra_ui

namespace tavrin::kivra_ui::general {

bool set_input_source_language(DesktopWindowState& state, const std::optional<std::string>& language,
                               const std::string& input_source_id) {
  app_settings::AppSettings settings = state.collect_settings();
  auto& mappings = settings.keyboard_language.mappings;
  if (language) {
    mappings[input_source_id] = *language;
  } else {
    mappings.erase(input_source_id);
  }
  return state.save_settings(settings);
}

bool pick_input_source_language(const std::string& input_source_id, const std::optional<std::string>& language,
                                DesktopWindowState& state) {
  state.open_popup.reset();
  return set_input_source_language(state, language, input_source_id);
}

}  // namespace tavrin::kivra_ui::general
