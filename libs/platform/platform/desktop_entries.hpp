#pragma once
// The name people know an application by, from its freedesktop desktop entry: the entry whose
// StartupWMClass is the window's class, else the one whose file is named after it, in
// "$XDG_DATA_HOME/applications" and then each "$XDG_DATA_DIRS/applications" (defaults
// "~/.local/share" and "/usr/local/share:/usr/share").

#include <optional>
#include <string>
#include <string_view>

namespace platform::desktop_entries {

// The "Name" of the [Desktop Entry] group of an entry's text, and its StartupWMClass; none when
// the text is not an application's entry, has no name or is hidden (Hidden true).
struct Entry {
  std::string name;
  std::optional<std::string> window_class;
};
std::optional<Entry> parse_entry(std::string_view text);

// The application name for a window's class (the class part of WM_CLASS, compared without
// ASCII case); none when no entry names it. Each class is looked up once per process.
std::optional<std::string> application_name(std::string_view window_class);

}  // namespace platform::desktop_entries
