#pragma once
// The presence transition of an element: the springs it enters and leaves with, and the state it
// comes from or goes to; the motion system animates between that state and the normal one.

#include "kivra_motion/spring.hpp"

namespace kivra_motion::transition {

using spring::Spring;

struct Presence {
  float opacity = 1.0F;
  float scale = 1.0F;
  float origin_x = 0.5F;
  float origin_y = 0.5F;
  float offset_x = 0.0F;
  float offset_y = 0.0F;
  friend bool operator==(const Presence&, const Presence&) = default;
};

struct Transition {
  Spring enter_spring;
  Spring exit_spring;
  Presence enter;
  Presence exit;

  // Opacities and scales multiply, offsets add.
  static Transition combined(const Transition& a, const Transition& b);
  friend bool operator==(const Transition&, const Transition&) = default;
};

// An animation curve, as elements carry it.
struct Curve {
  float response = 0.0F;
  float damping = 0.0F;
  friend bool operator==(const Curve&, const Curve&) = default;
};

}  // namespace kivra_motion::transition
