#include "macos_kivra/developer_channel.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "base/file.hpp"

namespace tavrin::macos_kivra {

bool developer_channel_built() {
#ifdef TAVRIN_DEVELOPER_CHANNEL
  return true;
#else
  return false;
#endif
}

std::optional<std::span<const std::uint8_t>> test_status_icon() {
  if (!developer_channel_built()) return std::nullopt;
  // Read once: the tray keeps the span for as long as the process runs.
  static const std::optional<std::vector<std::uint8_t>> icon = []() -> std::optional<std::vector<std::uint8_t>> {
    const char* path = std::getenv(TEST_STATUS_ICON_VARIABLE);
    if (path == nullptr || *path == '\0') return std::nullopt;
    auto bytes = base::file::read_file(path);
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  }();
  if (!icon) return std::nullopt;
  return std::span<const std::uint8_t>(*icon);
}

bool test_listener_mute() {
  if (!developer_channel_built()) return false;
  const char* wanted = std::getenv(TEST_LISTENER_VARIABLE);
  return wanted != nullptr && std::string(wanted) == "mute";
}

}  // namespace tavrin::macos_kivra
