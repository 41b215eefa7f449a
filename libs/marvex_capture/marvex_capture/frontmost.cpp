#include "marvex_capture/frontmost.hpp"

#include <unistd.h>

#include "platform/x11_windows.hpp"

namespace marvex_capture::capture::platform {

std::optional<std::int32_t> frontmost_external_pid() {
  const auto active = ::platform::x11::active_window();
  if (!active || !active->pid || *active->pid == static_cast<std::int32_t>(::getpid())) return std::nullopt;
  return active->pid;
}

}  // namespace marvex_capture::capture::platform
