#include "kivra_ui/stories/stories.hpp"

#include "desktop/i18n.hpp"
#include "kivra_ui/stories/meeting_samples.hpp"

namespace tavrin::kivra_ui::stories {

namespace {

DesktopWindowState& modifier_only_sample(DesktopWindowState& state, std::uint8_t row) {
  // A story shows the sample state; it never saves into the user's settings file.
  state = meeting_samples::demo_state();
  state.saved.dictation_hotkey.key.reset();
  state.edit = state.saved;
  state.close_layers(row, 1800.0);
  return state;
}

}  // namespace

DesktopWindowState& shortcut_row_state(DesktopWindowState& state) { return modifier_only_sample(state, 0); }
DesktopWindowState& shortcut_mode_key_state(DesktopWindowState& state) { return modifier_only_sample(state, 1); }

DesktopWindowState& shortcut_recorder_needs_modifier(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  auto& shortcut = state.saved.dictation_hotkey;
  shortcut = {};
  shortcut.modifiers.option = app_settings::hotkeys::ModifierSide::left;
  state.edit = state.saved;
  state.recorder.phase = 1;
  state.recorder.held = {};
  state.recorder.message = std::string(desktop::i18n::translate("Add a modifier"));
  return state;
}

DesktopWindowState& hud_lab_state(DesktopWindowState& state) {
  // A preview's window: its HUD requests reach no running app, and the pane is not left for
  // the dictation pane as an attached window's is.
  state = DesktopWindowState::preview();
  state.section = static_cast<std::uint8_t>(Pane::hud_lab);
  state.hud_lab = {};
  return state;
}

}  // namespace tavrin::kivra_ui::stories
