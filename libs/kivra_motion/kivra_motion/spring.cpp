#include "kivra_motion/spring.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/panic.hpp"
#include "kivra_motion/layer.hpp"
#include "kivra_motion/math.hpp"

namespace kivra_motion::spring {

namespace {

constexpr float kTwoPi = 6.2831855F;
constexpr double kLongest = 120.0;

// The closed-form solution's coefficients in the segment's layout, with its kind.
struct Solution {
  std::array<float, 6> c{};
  std::uint8_t kind = 0;
};

Solution solve(const Spring& s, float x0, float v0) {
  const float omega = kTwoPi / s.duration;
  const float zeta = s.bounce >= 0.0F ? 1.0F - s.bounce : 1.0F / (s.bounce + 1.0F);
  Solution out;
  if (std::fabs(zeta - 1.0F) < 9.9999997e-5F) {
    const float b = v0 + omega * x0;
    out.c = {x0, b, b - omega * x0, -omega * b, omega, 0.0F};
    out.kind = 2;
  } else if (zeta < 1.0F) {
    const float k = zeta * omega;
    const float wd = omega * std::sqrt(1.0F - zeta * zeta);
    const float b = (v0 + k * x0) / wd;
    out.c = {x0, b, wd * b - k * x0, -x0 * wd - k * b, k, wd};
    out.kind = 1;
  } else {
    const float root = std::sqrt(zeta * zeta - 1.0F);
    const float r1 = -omega * (zeta - root);
    const float r2 = -omega * (zeta + root);
    const float c1 = (v0 - x0 * r2) / (r1 - r2);
    out.c = {c1, x0 - c1, r1, r2, 0.0F, 0.0F};
    out.kind = 3;
  }
  return out;
}

// The first time from which `inside` holds for good, given that the bounds it tests only fall
// once past their peaks: a doubling ladder from `probe`, then 40 halvings.
template <class Inside>
double settle_time(double probe, Inside inside) {
  if (inside(0.0)) return 0.0;
  while (!inside(probe)) {
    probe *= 2.0;
    if (probe > kLongest) return kLongest;
  }
  double lo = 0.0;
  double hi = probe;
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2.0;
    (inside(mid) ? hi : lo) = mid;
  }
  return hi;
}

// The largest |(a + b t) e^(-w t)| from t on: its value at t, or the peak when that lies later.
double critical_bound(double a, double b, double w, double t) {
  const double peak_at = b == 0.0 ? -1.0 : 1.0 / w - a / b;
  const double peak = peak_at > t ? std::fabs((a + b * peak_at) * std::exp(-w * peak_at)) : 0.0;
  return std::max(std::fabs((a + b * t) * std::exp(-w * t)), peak);
}

}  // namespace

Spring Spring::new_(float duration, float bounce) {
  if (!(duration > 0.0F && duration < 10000.0F)) base::fatal("spring duration must be positive seconds");
  if (!(std::fabs(bounce) < 1.0F)) base::fatal("spring bounce must be in (-1, 1)");
  return Spring{duration, bounce};
}

std::pair<float, float> Spring::sample(float from, float velocity, float target, float t) const {
  const float x0 = from - target;
  if (velocity == 0.0F && x0 == 0.0F) return {target + 0.0F, 0.0F};
  const Solution s = solve(*this, x0, velocity);
  if (t == std::numeric_limits<float>::infinity()) return {target, 0.0F};
  const float tt = std::isnan(t) ? 0.0F : std::max(t, 0.0F);
  const auto& c = s.c;
  if (s.kind == 1) {
    const float e = math::exp(-c[4] * tt);
    const float theta = c[5] * tt;
    const float cs = std::cos(theta);
    const float sn = std::sin(theta);
    return {target + e * (c[0] * cs + c[1] * sn), e * (c[2] * cs + c[3] * sn)};
  }
  if (s.kind == 2) {
    const float e = math::exp(-c[4] * tt);
    return {target + (c[0] + c[1] * tt) * e, (c[2] + c[3] * tt) * e};
  }
  const float e1 = math::exp(c[2] * tt);
  const float e2 = math::exp(c[3] * tt);
  return {target + c[0] * e1 + c[1] * e2, c[0] * c[2] * e1 + c[1] * c[3] * e2};
}

float Spring::settling_duration_from(float from, float velocity, float target, float epsilon) const {
  if (!(std::isfinite(epsilon) && epsilon > 0.0F)) base::fatal("assertion failed: epsilon.is_finite() && epsilon > 0.0");
  const layer::Segment seg = segment(0.0, from - target, velocity, epsilon, 10.0F * epsilon);
  return static_cast<float>(std::max(seg.end, 0.0));
}

layer::Segment Spring::segment(double start, float displacement, float velocity, float epsilon,
                               float velocity_epsilon) const {
  layer::Segment seg;
  if (displacement == 0.0F && velocity == 0.0F) return seg;
  const Solution s = solve(*this, displacement, velocity);
  const double eps = epsilon;
  const double veps = velocity_epsilon;
  const double a = s.c[0], b = s.c[1], c = s.c[2], d = s.c[3];
  double duration = 0.0;
  if (s.kind == 1) {
    const double k = s.c[4];
    duration = std::max(std::log(std::hypot(a, b) / eps), std::log(std::hypot(c, d) / veps)) / k;
  } else if (s.kind == 2) {
    const double w = s.c[4];
    duration = settle_time(std::max(1.0 / w, 0.001), [&](double t) {
      return critical_bound(a, b, w, t) <= eps && critical_bound(c, d, w, t) <= veps;
    });
  } else {
    const double r1 = c, r2 = d;
    duration = settle_time(std::max(-1.0 / r1, 0.001), [&](double t) {
      const double e1 = std::exp(r1 * t), e2 = std::exp(r2 * t);
      return std::fabs(a) * e1 + std::fabs(b) * e2 <= eps && std::fabs(r1 * a) * e1 + std::fabs(r2 * b) * e2 <= veps;
    });
  }
  // Not finite (minus infinity included) counts as the longest settle, not as none.
  if (!std::isfinite(duration) || duration > kLongest) {
    duration = kLongest;
  } else if (duration < 0.0) {
    duration = 0.0;
  }
  seg.start = start;
  seg.end = start + duration;
  seg.kind = s.kind;
  seg.c = s.c;
  return seg;
}

}  // namespace kivra_motion::spring
