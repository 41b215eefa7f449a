#include "app_settings/meetings_folder.hpp"

#include <cstdlib>
#include <system_error>

namespace tavrin::app_settings {

std::filesystem::path default_meetings_dir() {
  constexpr const char* kFolder = "Tavrin Meetings";
  if (const char* documents = std::getenv("XDG_DOCUMENTS_DIR"); documents != nullptr && *documents == '/') {
    return std::filesystem::path(documents) / kFolder;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return kFolder;
  const std::filesystem::path documents = std::filesystem::path(home) / "Documents";
  std::error_code error;
  if (std::filesystem::is_directory(documents, error)) return documents / kFolder;
  return std::filesystem::path(home) / kFolder;
}

}  // namespace tavrin::app_settings
