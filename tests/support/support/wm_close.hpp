#pragma once
// What a window manager's close button does: a WM_DELETE_WINDOW message to the window.

#include <string>

namespace x11test {

// Sends WM_PROTOCOLS / WM_DELETE_WINDOW to the X window `id` (decimal or 0x hex, as xdotool
// prints it) on `display`; whether it was sent.
bool send_wm_delete(const std::string& display, const std::string& id);

}  // namespace x11test
