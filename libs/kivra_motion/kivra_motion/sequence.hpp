#pragma once
// A short scripted pose change, run once: keyframes of opacity and scale at increasing times,
// each reached along its own easing.

#include <span>

#include "kivra_motion/easing.hpp"

namespace kivra_motion::sequence {

struct Keyframe {
  easing::Easing easing;  // on the way into this keyframe
  double time = 0.0;      // seconds from the start
  float opacity = 1.0F;
  float scale = 1.0F;
};

struct Sequence {
  std::span<const Keyframe> keyframes;  // borrowed; they live as long as the process
  double delay = 0.0;

  // Validates the keyframes; a bad run of them is a programming fault.
  static Sequence new_(std::span<const Keyframe> keyframes);
  Keyframe sample(double t) const;
};

bool operator==(const Keyframe& a, const Keyframe& b);
bool operator==(const Sequence& a, const Sequence& b);

}  // namespace kivra_motion::sequence
