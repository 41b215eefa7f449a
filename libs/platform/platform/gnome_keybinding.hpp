#pragma once
// Tavrin's custom keybinding in GNOME's keyboard settings (GSettings, schema
// org.gnome.settings-daemon.plugins.media-keys): where a Wayland desktop has no shortcuts portal,
// a shortcut of the desktop's own runs a command, listed and removable under Settings, Keyboard,
// Custom Shortcuts. Written only when the user asks for it.

#include <optional>
#include <string>

namespace platform::gnome_keybinding {

struct Keybinding {
  std::string name;     // as GNOME's settings list it
  std::string command;  // the command line GNOME runs
  std::string binding;  // GTK accelerator syntax: "<Control><Alt>d"
  bool operator==(const Keybinding&) const = default;
};

// The keybinding's own settings path, in the list of custom keybindings once added.
inline constexpr const char* kPath = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tavrin-dictation/";

// Whether GNOME's schemas for custom keybindings are installed.
bool available();
// Tavrin's keybinding when the custom keybindings list it; none otherwise.
std::optional<Keybinding> current();
// Writes the keybinding and lists it; false when the schemas are not installed.
bool add(const Keybinding& keybinding);
// Takes it out of the list and clears its keys; false when the schemas are not installed.
bool remove();

}  // namespace platform::gnome_keybinding
