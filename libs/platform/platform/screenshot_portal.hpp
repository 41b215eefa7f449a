#pragma once
// The desktop portal's Screenshot interface (org.freedesktop.portal.Screenshot): one picture of
// the whole screen, asked without the desktop's own dialog. The desktop may still ask the user
// the first time, and keeps the file it wrote where its own screenshots go.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace platform::screenshot_portal {

struct Failure {
  // refused: the user (or the desktop) said no; unavailable: no portal with Screenshot answers;
  // failed: any other end.
  enum class Kind { refused, unavailable, failed } kind = Kind::failed;
  std::string text;  // in plain words, for the log
};

// The file the portal wrote; `stopped` is polled while the desktop asks the user.
std::expected<std::filesystem::path, Failure> take(const std::function<bool()>& stopped = {});

}  // namespace platform::screenshot_portal
