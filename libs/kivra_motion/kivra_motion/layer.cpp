#include "kivra_motion/layer.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "kivra_motion/math.hpp"

namespace kivra_motion::layer {

static_assert(std::is_same_v<std::variant_alternative_t<0, Layer>, spring::Spring>);
static_assert(std::is_same_v<std::variant_alternative_t<1, Layer>, Eased>);
static_assert(std::is_same_v<std::variant_alternative_t<2, Layer>, Decay>);
static_assert(std::is_same_v<std::variant_alternative_t<3, Layer>, Instant>);
static_assert(std::is_same_v<std::variant_alternative_t<4, Layer>, Cubic>);
static_assert(std::is_same_v<std::variant_alternative_t<3, easing::Easing>, easing::Piecewise>);

namespace {

constexpr double kLongest = 120.0;

}  // namespace

Segment start(const Layer& layer, double at, float x0, float u0, float epsilon, float velocity_epsilon) {
  Segment seg;
  switch (layer.index()) {
    case 0:
      return std::get<spring::Spring>(layer).segment(at, x0, u0, epsilon, velocity_epsilon);
    case 1: {
      const auto& eased = std::get<Eased>(layer);
      const float t = eased.duration;
      if (!(t > 0.0F) || (x0 == 0.0F && u0 == 0.0F)) return seg;
      seg.easing = eased.easing;
      seg.start = at;
      seg.end = at + static_cast<double>(t);
      seg.c = {x0, t, 1.0F / t, u0, 0.0F, 0.0F};
      seg.kind = 5;
      return seg;
    }
    case 2: {
      if (u0 == 0.0F) return seg;
      const float r = std::fmax(std::get<Decay>(layer).rate, 0.001F);
      const float c0 = -u0 / r;
      double duration =
          std::max(std::log(std::fabs(static_cast<double>(c0)) / epsilon), std::log(std::fabs(static_cast<double>(u0)) / velocity_epsilon)) / r;
      duration = std::min(std::max(duration, 0.0), kLongest);
      seg.start = at;
      seg.end = at + duration;
      seg.c = {c0, r, 0.0F, 0.0F, 0.0F, 0.0F};
      seg.kind = 4;
      return seg;
    }
    case 4: {
      const auto& cubic = std::get<Cubic>(layer);
      const float t = cubic.duration;
      if (!(t > 0.0F)) return seg;
      const float ve = cubic.end_velocity;
      const float a2 = (-3.0F * x0 - t * (2.0F * u0 + ve)) / (t * t);
      const float a3 = (2.0F * x0 + t * (u0 + ve)) / (t * t * t);
      seg.start = at;
      seg.end = at + static_cast<double>(t);
      seg.c = {x0, u0, a2, a3, t, 0.0F};
      seg.kind = 6;
      return seg;
    }
    default:
      return seg;
  }
}

std::pair<float, float> Segment::sample(double now) const {
  if (kind == 0) return {0.0F, 0.0F};
  if (kind <= 4 && now >= end) return {0.0F, 0.0F};
  const double dt = now - start;
  const float t = std::isnan(dt) ? 0.0F : static_cast<float>(std::max(dt, 0.0));
  switch (kind) {
    case 1: {
      const float e = math::exp(-c[4] * t);
      const float theta = c[5] * t;
      const float cs = std::cos(theta);
      const float sn = std::sin(theta);
      return {e * (c[0] * cs + c[1] * sn), e * (c[2] * cs + c[3] * sn)};
    }
    case 2: {
      const float e = math::exp(-c[4] * t);
      return {e * (c[0] + c[1] * t), e * (c[2] + c[3] * t)};
    }
    case 3: {
      const float e1 = math::exp(c[2] * t);
      const float e2 = math::exp(c[3] * t);
      return {c[0] * e1 + c[1] * e2, c[0] * c[2] * e1 + c[1] * c[3] * e2};
    }
    case 4: {
      const float e = math::exp(-c[1] * t);
      return {c[0] * e, -c[1] * c[0] * e};
    }
    case 5: {
      const float m = std::min(t, c[1]);
      const float p = std::min(m * c[2], 1.0F);
      const auto [y, slope] = easing::eval(easing, p);
      const float rest = 1.0F - p;
      return {c[0] * (1.0F - y) + rest * rest * m * c[3], rest * (1.0F - 3.0F * p) * c[3] - slope * c[0] * c[2]};
    }
    default: {
      const float m = std::min(t, c[4]);
      return {c[0] + m * (c[1] + m * (c[2] + c[3] * m)), c[1] + m * (2.0F * c[2] + 3.0F * c[3] * m)};
    }
  }
}

void Animated::retarget(float target, float duration, float bounce, double now) {
  // The pair (1e-6 s, bounce 0) is the framework's spelling of an instant change.
  const Layer next = bounce == 0.0F && duration == 9.9999997e-7F ? Layer{Instant{}}
                                                                  : Layer{spring::Spring::new_(duration, bounce)};
  if (target == goal) return;
  layer = next;
  const auto [offset, velocity] = segments[0].sample(now);
  const float old = goal;
  goal = target;
  segments[0] = start(layer, now, offset + old - target, velocity, epsilon, velocity_epsilon);
}

std::pair<float, float> Animated::sample(double now) const {
  const float offset = segments[0].sample(now).first;
  return {goal + offset, offset};
}

}  // namespace kivra_motion::layer
