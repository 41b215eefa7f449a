#pragma once
// Repairs of stored shortcuts that would take the mouse away from the user: a plain left click
// never stays a shortcut, and mouse buttons stay only while Labs › Mouse shortcuts is on.

#include "app_settings/settings.hpp"

namespace tavrin::app_settings::shortcut_repair {

// A shortcut without any modifier whose key is the left mouse button (by code, or by a label
// such as "mouse1").
bool is_left_click(const Hotkey& hotkey);

// Puts the default in place of every left-click shortcut (the optional ones are cleared), with
// one warning each; whether anything changed.
bool replace_left_clicks(AppSettings& settings);

// With the Labs switch `mouse_shortcuts` off, resets every shortcut on a mouse button but the
// cancel shortcut and sets `mouse_shortcut_notice`; whether anything changed.
bool reset_mouse_buttons(AppSettings& settings);

}  // namespace tavrin::app_settings::shortcut_repair
