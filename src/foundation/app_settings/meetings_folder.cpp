#include "app_settings/meetings_folder.hpp"

#include <cstdlib>

#include "platform/user_dirs.hpp"

namespace tavrin::app_settings {

std::filesystem::path default_meetings_dir() {
  constexpr const char* kFolder = "Tavrin Meetings";
  if (auto documents = platform::user_dirs::user_dir("DOCUMENTS")) return *documents / kFolder;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::filesystem::path(".") / kFolder;
  // The export creates the folders it needs: ~/Documents need not exist yet.
  return std::filesystem::path(home) / "Documents" / kFolder;
}

}  // namespace tavrin::app_settings
