#pragma once
// The meetings window's sample state for the playground's stories.

#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::meetings {

// A window state with sample settings whose dictation shortcut has a key (option+space).
DesktopWindowState demo_state();

}  // namespace tavrin::kivra_ui::meetings
