#include "platform/video_devices.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "base/file.hpp"

namespace platform::video {
namespace {

// The number after "video", or -1 for another name.
long node_number(std::string_view name) {
  if (!name.starts_with("video")) return -1;
  name.remove_prefix(5);
  long number = -1;
  const auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), number);
  return failed == std::errc() && end == name.data() + name.size() ? number : -1;
}

int capture_error(const std::string& path) {
  const auto fd = base::file::open(path, O_RDWR | O_NONBLOCK);
  if (!fd) return fd.error().code().value();
  v4l2_capability caps{};
  int error = 0;
  if (::ioctl(fd->get(), VIDIOC_QUERYCAP, &caps) != 0) {
    error = errno;
  } else {
    const std::uint32_t offered = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    if ((offered & V4L2_CAP_VIDEO_CAPTURE) == 0) error = ENODEV;
  }
  return error;
}

}  // namespace

std::vector<Device> capture_devices() {
  std::vector<std::pair<long, std::string>> nodes;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (const long number = node_number(name); number >= 0) nodes.emplace_back(number, it->path().string());
  }
  std::ranges::sort(nodes);
  std::vector<Device> out;
  out.reserve(nodes.size());
  for (auto& [number, path] : nodes) {
    const int refused = capture_error(path);
    out.push_back(Device{.path = std::move(path), .error = refused});
  }
  return out;
}

bool all_refused(const std::vector<Device>& devices) {
  return !devices.empty() &&
         std::ranges::all_of(devices, [](const Device& d) { return d.error == EACCES || d.error == EPERM; });
}

}  // namespace platform::video
