#pragma once
// Which application the user has in front, as the capture engine and the window log ask it.

#include <cstdint>
#include <optional>

namespace marvex_capture::capture::platform {

// The process of the active window (_NET_ACTIVE_WINDOW's _NET_WM_PID) when it is not this
// process; none without a display, an active window or its pid. Cannot fail.
std::optional<std::int32_t> frontmost_external_pid();

}  // namespace marvex_capture::capture::platform
