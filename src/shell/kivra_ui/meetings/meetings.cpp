#include "kivra_ui/meetings/meetings.hpp"

namespace tavrin::kivra_ui::meetings {

DesktopWindowState demo_state() {
  // A sample state: nothing it does reaches the settings file or a running app.
  auto state = DesktopWindowState::preview();
  state.saved.dictation_hotkey.key = app_settings::hotkeys::HotkeyKey{49, "Space"};
  state.edit = state.saved;
  return state;
}

}  // namespace tavrin::kivra_ui::meetings
