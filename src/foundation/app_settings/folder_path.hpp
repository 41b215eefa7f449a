#pragma once

#include <optional>
#include <string>

#include "base/json.hpp"

namespace tavrin::app_settings {

// A folder setting is a path taken exactly as written (no "~" expansion, no checks), null for
// none. A path that is not UTF-8 cannot be kept in JSON unchanged, so writing it fails with
// "path contains invalid UTF-8 characters" rather than saving a different folder.
base::json::Result<base::json::Value> write_folder(const std::optional<std::string>& folder);

}  // namespace tavrin::app_settings
