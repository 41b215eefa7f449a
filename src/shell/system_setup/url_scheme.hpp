#pragma once
// The "tavrin" URL scheme on the desktop. Linux registers a scheme through a desktop entry that
// names it as "x-scheme-handler/tavrin" and through xdg-mime's default for that type: start-up of
// an installed copy writes "$XDG_DATA_HOME/applications/tavrin.desktop" to start
// "<install>/bin/tavrin app %u" and makes it the default, so that a browser or `xdg-open` hands
// the link to `tavrin app`, which passes it on to the running app.

#include <filesystem>
#include <string>

#include "base/report.hpp"

namespace tavrin::system_setup::url_scheme {

// The desktop entry's text for `executable`.
std::string desktop_entry(const std::filesystem::path& executable);
// "$XDG_DATA_HOME/applications/tavrin.desktop", or that file under "~/.local/share".
base::Result<std::filesystem::path> entry_path();
// Writes the entry at `entry` when its text differs, then runs
// `xdg-mime default tavrin.desktop x-scheme-handler/tavrin`.
base::Result<void> register_scheme(const std::filesystem::path& entry, const std::filesystem::path& executable);
// At start-up: registers the scheme for the running copy when it runs from an install folder, on
// a thread of its own; a failure is logged.
void register_installed_copy();

}  // namespace tavrin::system_setup::url_scheme
