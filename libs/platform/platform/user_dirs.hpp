#pragma once
// The XDG user directories ("Documents", "Music", ...) as `xdg-user-dir` reads them: the line
// XDG_<NAME>_DIR of "$XDG_CONFIG_HOME/user-dirs.dirs" (else "~/.config/user-dirs.dirs"), then the
// environment variable of that name. A value of the home folder itself marks a directory the
// user switched off.

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::user_dirs {

// The value of XDG_<name>_DIR in the text of a "user-dirs.dirs" file: a quoted "$HOME/…" or
// absolute path, the last assignment winning; none when the file does not set it in a form the
// format allows.
std::optional<std::filesystem::path> parse_user_dir(std::string_view text, std::string_view name,
                                                    const std::filesystem::path& home);

// The user's directory `name` ("DOCUMENTS"); none when neither the file nor the environment
// names one, or it is the home folder.
std::optional<std::filesystem::path> user_dir(std::string_view name);

}  // namespace platform::user_dirs
