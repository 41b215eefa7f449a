#pragma once
// Bundle folders: "{id}.marvex" directories side by side in one captures folder, each with its
// manifest "marvex.json". Turns a user's reference ("latest", a bare bundle id, a folder path or
// the manifest's path) into one canonical bundle folder and loads its manifest. Plain reads on
// the caller's thread; nothing is logged and nothing on disk is changed.

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "base/report.hpp"
#include "marvex_capture/model.hpp"

namespace marvex_capture::bundle {

// A verbatim drive-letter path (`\\?\C:...`) without its prefix; every other path unchanged.
std::filesystem::path plain_path(std::filesystem::path path);

// The canonical path of the newest bundle folder: by its manifest's "createdAtMs", else by the
// folder's own birth (or modification) time; equal keys go to the path that sorts last.
base::Result<std::filesystem::path> newest_bundle(const std::filesystem::path& captures);

// One bundle folder, canonical. A bare name that does not exist relative to the working folder
// is looked for in `captures` (".marvex" added when it has no extension).
base::Result<std::filesystem::path> resolve_bundle_dir_in(const std::optional<std::filesystem::path>& captures,
                                                          const std::filesystem::path& reference);

// The resolved folder and its manifest.
base::Result<std::pair<std::filesystem::path, model::MarvexBundle>> load_bundle_in(
    const std::optional<std::filesystem::path>& captures, const std::filesystem::path& reference);

// `name` (a file name from a record, such as "contact-sheet.png") inside `folder`; none for an
// absolute name or one with a ".." component, since a bundle folder can come from anywhere and
// its record must not lead out of it.
std::optional<std::filesystem::path> file_in(const std::filesystem::path& folder, std::string_view name);

}  // namespace marvex_capture::bundle
