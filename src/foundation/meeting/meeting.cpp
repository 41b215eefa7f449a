#include "meeting/meeting.hpp"

#include <cstdlib>
#include <system_error>

#include "app_paths/app_paths.hpp"

namespace tavrin::meeting {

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

base::Result<std::filesystem::path> app_data_meetings_dir() {
  auto data = BASE_TRY(app_paths::app_data_dir());
  return data / "meetings";
}

}  // namespace tavrin::meeting
