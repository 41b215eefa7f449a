#pragma once
// The event records that element handlers receive.

#include <cstdint>
#include <string>

namespace kivra::el {

// A pointer position in the element's frame and in the window.
struct PointerEvent {
  float x = 0.0F;
  float y = 0.0F;
  float window_x = 0.0F;
  float window_y = 0.0F;
  friend bool operator==(const PointerEvent&, const PointerEvent&) = default;
};

// The details of a keyed press.
struct PointerPress {
  PointerEvent at;
  std::uint32_t button = 0;
  std::uint32_t clicks = 1;
  bool skip = false;  // set by the pointer routing
  friend bool operator==(const PointerPress&, const PointerPress&) = default;
};

// The drag a drag handler receives mutably at the start, on each move and at the end.
struct Drag {
  enum Phase : std::uint8_t { Down = 0, Move = 1, Up = 2 };
  float x = 0.0F;  // pointer in the element
  float y = 0.0F;
  float width = 0.0F;  // the element's size
  float height = 0.0F;
  float press_x = 0.0F;
  float press_y = 0.0F;
  float dx = 0.0F;  // pointer minus the press point
  float dy = 0.0F;
  float carry = 0.0F;  // the handler's value, kept for the whole drag
  std::uint32_t clicks = 0;
  std::uint8_t phase = Down;
  std::uint8_t flag = 0;  // 1: ended by a cancel

  bool cancelled() const { return flag == 1; }
};

}  // namespace kivra::el
