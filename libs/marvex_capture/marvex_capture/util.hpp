#pragma once
// Small file operations of the capture libraries.

#include <filesystem>
#include <string_view>

#include "base/file.hpp"

namespace marvex_capture::util {

// Writes `bytes` to `path` in place, readable and writable by the user only: a new file is
// created 0600, and an existing one is narrowed to 0600 before any byte is written. Not synced,
// not atomic (see capture::publish_manifest for that). Fails with the first failing step's error.
base::file::Result<void> write_private(const std::filesystem::path& path, std::string_view bytes);

}  // namespace marvex_capture::util
