#pragma once
// The wheel and gesture events that element handlers receive, in the element's own points.

#include <array>
#include <cstdint>

namespace kivra::input::canvas_input {

// One wheel step: its deltas in points (a line is 40 points), where the pointer is, and its phase
// (0 began, 1 changed, 2 ended).
struct WheelEvent {
  float dx = 0.0F;
  float dy = 0.0F;
  float x = 0.0F;
  float y = 0.0F;
  std::uint8_t phase = 1;
  std::array<std::uint8_t, 4> modifiers{};  // shift, command, alt, control
  std::uint8_t extra = 0;                   // the host's further modifier byte
  bool precise = false;                     // a pixel (touchpad) delta
  bool continued = false;                   // the gesture continues one that just ended
};

// A pinch (magnify) or rotation step: its delta, where it happens and its phase.
struct MagnifyEvent {
  float delta = 0.0F;
  float x = 0.0F;
  float y = 0.0F;
  std::uint8_t phase = 1;
};
struct RotateEvent {
  float delta = 0.0F;
  float x = 0.0F;
  float y = 0.0F;
  std::uint8_t phase = 1;
};

}  // namespace kivra::input::canvas_input
