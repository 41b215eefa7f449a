#pragma once
// Which application the user has in front, as the capture engine and the window log ask it.

#include <cstdint>
#include <optional>

namespace marvex_capture::capture::platform {

// The front application's process when it is another one (or the application that has the
// keyboard focus over it), else the last external application seen; none before any. Cannot
// fail. Defined with the other front-application queries in capture/targets.cpp.
std::optional<std::int32_t> frontmost_external_pid();

}  // namespace marvex_capture::capture::platform
