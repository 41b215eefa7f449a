#pragma once
// The physical state of the X server's keyboard and pointer, for the shortcut detector's checks
// against stale key tracking, and the pointer's position for the capture libraries' samplers.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/report.hpp"

namespace platform::x11 {

struct InputState {
  std::vector<std::uint16_t> keys_down;  // macOS virtual key codes of the keys down now
  std::uint32_t buttons_down = 0;        // bit n: pointer button n+1
};

// One round trip on a short connection of its own.
base::Result<InputState> input_state();

// The pointer on the root window, for a thread that asks again and again: one connection of its
// own, opened on the first reading (and tried again while it cannot be). One thread at a time.
class PointerReader {
 public:
  struct Sample {
    double x = 0, y = 0;
    bool valid = false;  // false without a display or when the query failed
  };
  PointerReader();
  ~PointerReader();
  PointerReader(const PointerReader&) = delete;
  PointerReader& operator=(const PointerReader&) = delete;
  Sample read();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::x11
