#pragma once
// The desktop's mouse settings: GSettings "org.gnome.desktop.peripherals.mouse" through GIO, as
// the GNOME settings panel and GTK keep them. A system without that schema has no settings.

#include <optional>

namespace platform::mouse_settings {

// The longest time between the presses of a double click, in seconds, from the "double-click"
// key (milliseconds); none without the schema or with a value that is not positive.
std::optional<double> double_click_seconds();

}  // namespace platform::mouse_settings
