#pragma once
// Reading a whole stored file, telling a missing file apart from one that cannot be read.

#include <filesystem>
#include <optional>
#include <string>

#include "base/report.hpp"

namespace tavrin::app_settings::persistence {

// The file's bytes; none when it does not exist.
base::Result<std::optional<std::string>> read_stored(const std::filesystem::path& path);

}  // namespace tavrin::app_settings::persistence
