#pragma once
// The presence transition of an element: the springs it enters and leaves with, and the poses it
// comes from or goes to; the motion scene animates between a pose and the rest pose.

#include <array>
#include <cstdint>

#include "kivra_motion/spring.hpp"

namespace kivra_motion::transition {

using spring::Spring;

// A look a node enters from or leaves to.
struct PresencePose {
  float edge_feather = 0.0F;
  std::uint8_t edge_kind = 255;  // 255: no edge reveal, else the revealed side 0 to 3
  float opacity = 1.0F;
  float scale = 1.0F;
  std::array<float, 2> scale_origin{0.5F, 0.5F};
  std::array<float, 2> offset{};
  std::array<float, 2> fraction{};  // of the node's own width and height
  float blur = 0.0F;
  float factor = 1.0F;
  bool wide_scale = false;  // scales down to 0.5 instead of 0.9
  friend bool operator==(const PresencePose&, const PresencePose&) = default;
};

// The spring pair (1e-6 s, bounce 0) stands for an instant change.
inline constexpr Spring kInstantSpring{1e-6F, 0.0F};

struct Transition {
  Spring enter{0.35F, 0.0F};
  Spring exit{0.35F, 0.0F};
  PresencePose enter_pose;
  PresencePose exit_pose;
  bool ignore_input_while_leaving = false;

  // Springs and the input flag come from the first; poses merge field by field.
  static Transition combined(const Transition& first, const Transition& second);
  friend bool operator==(const Transition&, const Transition&) = default;
};

// An animation curve, as elements carry it.
struct Curve {
  float response = 0.0F;
  float damping = 0.0F;
  friend bool operator==(const Curve&, const Curve&) = default;
};

}  // namespace kivra_motion::transition
