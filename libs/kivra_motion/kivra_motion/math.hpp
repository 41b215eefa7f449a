#pragma once
// The single-precision exponential that every spring, decay and segment samples with. The GPU's
// spring shader follows it step by step, so it must not be swapped for the platform's `expf`:
// the over-damped roots nearly cancel close to critical damping and amplify any difference.

namespace kivra_motion::math {

float exp(float x);

}  // namespace kivra_motion::math
