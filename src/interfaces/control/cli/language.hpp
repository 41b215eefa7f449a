#pragma once
// The command line's interface language: the same `ui_language` choice the app makes, read
// cheaply from "settings.json" before the command line is parsed, so help, usage errors and
// messages come out in the language the window shows.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::control::cli {

// The `ui_language` code of a "settings.json" text; none when the text is not a JSON object or
// holds no string under that key (the system locale chooses then).
std::optional<std::string> ui_language_of(std::string_view settings_text);

// Sets the interface language once from the settings file of the data folder. A missing,
// oversized or damaged file means the system locale, silently: a command must never fail for it.
void set_command_line_language();

}  // namespace tavrin::control::cli
