#include "kivra_ui/window_state.hpp"

#include "app_settings/apply.hpp"

namespace tavrin::kivra_ui {

void DesktopWindowState::apply_labs_action(const WindowAction& action, FrameOutput& frame) {
  if (const auto* text = std::get_if<std::string>(&action.kind)) {
    if (meetings_shown) {
      commit_settings_edit(1, frame);
      meetings_text = *text;
    }
    return;
  }
  switch (std::get<std::uint8_t>(action.kind)) {
    case 0: commit_settings_edit(0, frame); break;
    case 1: commit_settings_edit(4, frame); break;
    case 3: commit_settings_edit(3, frame); break;
    case 4: commit_settings_edit(5, frame); break;
    default: break;
  }
}

void DesktopWindowState::commit_settings_edit(std::uint8_t to, FrameOutput& frame) {
  if (to == section && !force_section_switch) return;
  force_section_switch = false;
  frame.redraw = true;
  const auto settings = collect_settings();
  if (!(settings == saved)) save_settings(settings);
  section = to;
}

app_settings::AppSettings DesktopWindowState::collect_settings() const { return edit; }

bool DesktopWindowState::save_settings(const app_settings::AppSettings& settings) {
  if (auto saved_now = app_settings::save_and_apply(settings, settings_path); !saved_now) {
    save_failure = saved_now.error().alternate();
    return false;
  }
  save_failure.reset();
  saved = settings;
  edit = settings;
  return true;
}

void DesktopWindowState::close_layers(std::uint8_t number, double value) {
  const auto settings = collect_settings();
  if (!(settings == saved)) save_settings(settings);
  pointer = PointerRecord{number, value, true};
}

}  // namespace tavrin::kivra_ui
