#pragma once
// The desktop's mouse settings: GSettings "org.gnome.desktop.peripherals.mouse" through GIO, as
// the GNOME settings panel and GTK keep them, and what a double click on a title bar does
// ("org.gnome.desktop.wm.preferences"). A system without a schema has none of its settings.

#include <string>

#include <optional>

namespace platform::mouse_settings {

// The longest time between the presses of a double click, in seconds, from the "double-click"
// key (milliseconds); none without the schema or with a value that is not positive.
std::optional<double> double_click_seconds();

// The "action-double-click-titlebar" key ("toggle-maximize", "minimize", "none", ...); none
// without the schema.
std::optional<std::string> titlebar_double_click();

}  // namespace platform::mouse_settings
