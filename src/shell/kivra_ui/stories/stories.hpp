#pragma once
// The window states stories of the playground build.

#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::inline stories {

// "shortcut-row" (Window/General/Shortcut/Left Alt): the sample state with a modifier-only
// dictation shortcut, pointing at the shortcut row.
DesktopWindowState& shortcut_row_state(DesktopWindowState& state);
// "shortcut-mode-key" (Window/Shortcut mode/Key): the same, pointing at the shortcut-mode row.
DesktopWindowState& shortcut_mode_key_state(DesktopWindowState& state);
// The sample state with the dictation shortcut left Option alone and the recorder listening for
// it, refusing with "Add a modifier".
DesktopWindowState& shortcut_recorder_needs_modifier(DesktopWindowState& state);
// "linux-hud-lab" (Window/HUD Lab/HUD Lab): the preview window on the HUD Lab pane, with the
// default tuning and the recording demo.
DesktopWindowState& hud_lab_state(DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::stories
