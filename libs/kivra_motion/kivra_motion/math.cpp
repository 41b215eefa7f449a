#include "kivra_motion/math.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kivra_motion::math {

float exp(float x) {
  if (std::isnan(x)) return x;
  if (x < -87.0F) return 0.0F;
  if (x > 88.0F) return std::numeric_limits<float>::infinity();
  const float k = std::round(x * 1.442695F);
  // ln 2 in a high and a low part, each step fused, so that the reduced argument keeps its bits.
  float r = std::fma(-k, 0.69314575F, x);
  r = std::fma(-k, 1.4286068e-6F, r);
  const float r2 = r * r;
  const float high = std::fma(r, 0.16666667F, 0.5F);
  const float low = std::fma(r2, 0.0013888889F, std::fma(r, 0.008333334F, 0.041666668F));
  const float p = std::fma(r2, std::fma(r2, low, high), 1.0F + r);
  const auto bits = static_cast<std::uint32_t>(127 + static_cast<int>(k)) << 23U;
  return p * std::bit_cast<float>(bits);
}

}  // namespace kivra_motion::math
