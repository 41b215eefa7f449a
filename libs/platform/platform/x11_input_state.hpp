#pragma once
// The physical state of the X server's keyboard and pointer, for the shortcut detector's checks
// against stale key tracking.

#include <cstdint>
#include <vector>

#include "base/report.hpp"

namespace platform::x11 {

struct InputState {
  // macOS virtual key codes of the keys down now, without those this process holds through XTest
  std::vector<std::uint16_t> keys_down;
  std::uint32_t buttons_down = 0;        // bit n: pointer button n+1
};

// One round trip on a short connection of its own.
base::Result<InputState> input_state();

}  // namespace platform::x11
