#pragma once
// A spring described the way designers think of one, by a duration and a bounce, and solved in
// closed form so that any later time can be sampled directly.

#include <utility>

namespace kivra_motion::layer {
struct Segment;
}

namespace kivra_motion::spring {

struct Spring {
  float duration = 0.0F;  // seconds, in (0, 10000)
  float bounce = 0.0F;    // in (-1, 1): 0 critical, above 0 bouncing, below 0 over-damped

  // Validate both values; an invalid one is a programming fault.
  static Spring new_(float duration, float bounce);
  static Spring smooth(float duration, float bounce) { return new_(duration, bounce); }
  Spring with_duration(float seconds) const { return new_(seconds, bounce); }

  // Position and velocity `t` seconds after starting at `from` with `velocity` towards `target`.
  std::pair<float, float> sample(float from, float velocity, float target, float t) const;
  // Seconds until the displacement stays within `epsilon` and the speed within 10 x `epsilon`.
  float settling_duration_from(float from, float velocity, float target, float epsilon) const;
  // The running state of this spring started at `start` with a displacement and velocity.
  layer::Segment segment(double start, float displacement, float velocity, float epsilon,
                         float velocity_epsilon) const;

  friend bool operator==(const Spring&, const Spring&) = default;
};

}  // namespace kivra_motion::spring
