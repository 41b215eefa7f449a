#pragma once
// The user's freedesktop Trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash): an item moves
// into its "files" folder beside a ".trashinfo" record of where it came from and when.

#include <filesystem>

#include "base/report.hpp"

namespace platform::trash {

// Moves `path` (a file or a whole folder) into the Trash under a name of its own there: "could
// not move {} to the Trash: {}". A path on another file system than the Trash is refused, not
// copied.
base::Result<void> move_to_trash(const std::filesystem::path& path);

}  // namespace platform::trash
