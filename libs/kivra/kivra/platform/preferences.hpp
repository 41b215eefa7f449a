#pragma once
// The desktop's preferences that a window hands its runtime.

namespace kivra::platform::preferences {

// Whether Tab reaches every control. Linux desktops have no reduced keyboard access: it always
// does.
inline bool full_keyboard_access() { return true; }

}  // namespace kivra::platform::preferences
