#pragma once
// How a lane moves after its target changes: a layer turns the lane's displacement and velocity
// into a segment, a closed-form offset from the target over time, sampled every frame.

#include <array>
#include <cstdint>
#include <limits>
#include <utility>
#include <variant>

#include "kivra_motion/easing.hpp"
#include "kivra_motion/spring.hpp"

namespace kivra_motion::layer {

struct Eased {
  float duration = 0.0F;
  easing::Easing easing;
};
struct Decay {
  float rate = 0.0F;  // per second
};
struct Instant {};
struct Cubic {
  float duration = 0.0F;
  float end_velocity = 0.0F;
};

using Layer = std::variant<spring::Spring, Eased, Decay, Instant, Cubic>;

struct Segment {
  easing::Easing easing;
  double start = 0.0;
  double end = -std::numeric_limits<double>::infinity();
  std::array<float, 6> c{};
  // 0 at rest, 1 to 3 under-damped, critical and over-damped springs, 4 decay, 5 eased, 6 cubic.
  std::uint8_t kind = 0;

  // Offset from the target and velocity at `now`.
  std::pair<float, float> sample(double now) const;
};

// The segment a layer starts with displacement x0 (value minus new target) and velocity u0.
Segment start(const Layer& layer, double start, float x0, float u0, float epsilon, float velocity_epsilon);

// A one-lane animated value, as loop envelopes and text flights use it.
struct Animated {
  Layer layer = Instant{};
  std::array<Segment, 16> segments{};  // the first runs; the others only move in time with it
  float goal = 1.0F;
  float epsilon = 0.0009765625F;
  float velocity_epsilon = 0.009765625F;

  void retarget(float target, float duration, float bounce, double now);
  // (value, offset) at `now`.
  std::pair<float, float> sample(double now) const;
};

}  // namespace kivra_motion::layer
