#pragma once
// The installed copy on disk. On Linux an installed copy is a folder holding "bin/tavrin" and
// the marker file "tavrin.install"; updates are staged beside it in folders whose names start
// with ".Tavrin-update-".

#include <filesystem>
#include <optional>
#include <string_view>

#include "app_paths/app_paths.hpp"
#include "base/report.hpp"

namespace tavrin::updater::platform {

inline constexpr std::string_view kStagingPrefix = ".Tavrin-update-";
inline constexpr std::string_view kInstallMarker = app_paths::INSTALL_MARKER;

// The install folder that holds `executable` (canonical path; the executable's folder's parent,
// which must contain the marker file), or none.
std::optional<std::filesystem::path> install_folder_of(const std::filesystem::path& executable);
// The install folder of the running executable, or none.
std::optional<std::filesystem::path> app_bundle();

// Whether the updater may exchange `installed` as a whole: the folder and its parent are
// writable, and the folder holds nothing but what an install writes (bin/ with the executable and
// its module, share/tavrin/, the marker). A prefix shared with other programs (/usr/local, say)
// is never replaced: the exchange would take their files away with the old copy.
bool replaceable(const std::filesystem::path& installed);

// Removes every entry beside `installed` whose name is longer than the prefix alone and starts
// with it. Failures are logged and the scan goes on.
void remove_earlier_updates(const std::filesystem::path& installed);
// The same for the running executable's install folder; nothing without one.
void remove_earlier_updates();

// Exchanges the two install folders in one rename; both must exist. Fails with "could not swap in
// the updated Tavrin" (the install folder, where macOS swaps Tavrin.app) and the platform's error.
base::Result<void> swap_in(const std::filesystem::path& staged, const std::filesystem::path& installed);

}  // namespace tavrin::updater::platform
