#include "app_settings/folder_path.hpp"

#include "base/unicode_text.hpp"

namespace tavrin::app_settings {

base::json::Result<base::json::Value> write_folder(const std::optional<std::string>& folder) {
  if (!folder) return base::json::Value(nullptr);
  if (!base::unicode::is_valid_utf8(*folder)) {
    return std::unexpected(base::json::Error("path contains invalid UTF-8 characters"));
  }
  return base::json::Value(*folder);
}

}  // namespace tavrin::app_settings
