#pragma once
// GNOME Shell's own screenshot shortcuts, read through GSettings (schema
// org.gnome.shell.keybindings): the accelerators of each, such as "<Shift>Print".

#include <optional>
#include <string>
#include <vector>

namespace platform::shell_keybindings {

struct Binding {
  std::string name;                       // "show-screenshot-ui", "screenshot", ...
  std::vector<std::string> accelerators;  // empty: the shortcut is turned off
};

// The keys show-screenshot-ui, screenshot, screenshot-window and show-screen-recording-ui, in
// that order (those the installed schema has); none when the schema is not installed.
std::optional<std::vector<Binding>> screenshot_bindings();

}  // namespace platform::shell_keybindings
