#pragma once
// The wheel lock: per wheel gesture, the one axis it scrolls, the horizontal container it drives
// and the element that claimed it with its wheel handler.

#include <cstdint>
#include <optional>
#include <string>

#include "kivra_motion/props.hpp"

namespace kivra::runtime::scroll_x {

struct WheelLock {
  std::optional<kivra_motion::props::NodeId> container;
  bool active = false;
  double last_event_at = 0.0;
  bool ended = false;
  double ended_at = 0.0;
  std::optional<std::string> owner;  // the path of the element that claimed the gesture
  std::uint64_t counter = 0;         // the current wheel gesture
  std::uint64_t seen = 0;            // the gesture the axis, container and owner belong to
  bool began = false;                // the gesture began with an explicit begin
  bool continued = false;
  std::uint8_t axis = 2;  // 0 vertical, 1 horizontal, 2 not yet decided

  // Forgets the decisions of an earlier gesture when `gesture` is a new one.
  WheelLock& sync_gesture(std::uint64_t gesture) {
    if (gesture == seen) return *this;
    seen = gesture;
    axis = 2;
    container.reset();
    owner.reset();
    return *this;
  }
};

}  // namespace kivra::runtime::scroll_x
