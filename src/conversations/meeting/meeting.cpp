#include "meeting/meeting.hpp"

#include "app_paths/app_paths.hpp"

namespace tavrin::meeting {

base::Result<std::filesystem::path> app_data_meetings_dir() {
  auto data = BASE_TRY(app_paths::app_data_dir());
  return data / "meetings";
}

}  // namespace tavrin::meeting
