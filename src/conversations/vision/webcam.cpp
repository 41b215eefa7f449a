#include "vision/webcam.hpp"

#include <filesystem>
#include <mutex>
#include <optional>

namespace tavrin::vision::webcam {

namespace {

std::mutex& status_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<CameraStatus>& current() {
  static std::optional<CameraStatus> status;
  return status;
}

bool has_video_device() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    if (entry.path().filename().string().starts_with("video")) return true;
  }
  return false;
}

}  // namespace

CameraStatus camera_status() {
  std::lock_guard lock(status_mutex());
  if (!current()) {
    current() = has_video_device() ? CameraStatus{status::Off{}} : CameraStatus{status::Unavailable{"no video device"}};
  }
  return *current();
}

void set_camera_status(CameraStatus status) {
  std::lock_guard lock(status_mutex());
  current() = std::move(status);
}

}  // namespace tavrin::vision::webcam
