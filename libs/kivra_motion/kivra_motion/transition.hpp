#pragma once
// The presence transition of an element: the springs it enters and leaves with, and the state it
// comes from or goes to; the motion system animates between that state and the normal one.

#include <cstdint>
#include <vector>

namespace kivra_motion::transition {

struct Spring {
  float duration = 0.0F;  // seconds
  float bounce = 0.0F;
  friend bool operator==(const Spring&, const Spring&) = default;
};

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

// A looping animation and an animation curve, as elements carry them.
struct Curve {
  float response = 0.0F;
  float damping = 0.0F;
  friend bool operator==(const Curve&, const Curve&) = default;
};
struct LoopSpec {
  float period = 0.0F;  // seconds
  float from = 0.0F;
  float to = 1.0F;
  std::uint8_t property = 0;
  bool reverse = false;
  friend bool operator==(const LoopSpec&, const LoopSpec&) = default;
};

}  // namespace kivra_motion::transition

namespace kivra_motion::transition {

// A keyframe sequence: each frame's time in seconds and the presence it shows.
struct Keyframe {
  float time = 0.0F;
  Presence state;
  friend bool operator==(const Keyframe&, const Keyframe&) = default;
};
struct Sequence {
  std::vector<Keyframe> frames;
  bool repeat = false;
  friend bool operator==(const Sequence&, const Sequence&) = default;
};

}  // namespace kivra_motion::transition
