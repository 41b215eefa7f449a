#include "kivra_ui/general/keyboard_language.hpp"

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
