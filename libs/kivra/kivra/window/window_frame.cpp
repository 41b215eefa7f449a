#include "kivra/window/window_frame.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kivra::window::frame {

namespace {

// The displacement from the target after `t` seconds, for a start displacement x0 and speed v0.
double spring_offset(const Spring& s, double x0, double v0, double t) {
  const double w0 = 2.0 * std::numbers::pi / std::max<double>(s.response, 1e-3);
  const double z = std::max<double>(s.damping, 0.0);
  if (z < 1.0) {
    const double wd = w0 * std::sqrt(1.0 - z * z);
    return std::exp(-z * w0 * t) * (x0 * std::cos(wd * t) + (v0 + z * w0 * x0) / wd * std::sin(wd * t));
  }
  if (z == 1.0) return std::exp(-w0 * t) * (x0 + (v0 + w0 * x0) * t);
  const double root = std::sqrt(z * z - 1.0);
  const double r1 = -w0 * (z - root);
  const double r2 = -w0 * (z + root);
  const double c1 = (v0 - r2 * x0) / (r1 - r2);
  const double c2 = x0 - c1;
  return c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
}

float component(const Frame& f, int i) {
  switch (i) {
    case 0:
      return f.x;
    case 1:
      return f.y;
    case 2:
      return f.width;
    default:
      return f.height;
  }
}

void set_component(Frame& f, int i, float value) {
  switch (i) {
    case 0:
      f.x = value;
      break;
    case 1:
      f.y = value;
      break;
    case 2:
      f.width = value;
      break;
    default:
      f.height = value;
      break;
  }
}

}  // namespace

std::pair<float, float> Spring::sample(float from, float velocity, float target, double t) const {
  const double x0 = static_cast<double>(from) - target;
  const double h = 1e-4;
  const double x = spring_offset(*this, x0, velocity, t);
  const double v = (spring_offset(*this, x0, velocity, t + h) - spring_offset(*this, x0, velocity, std::max(t - h, 0.0))) /
                   (t + h - std::max(t - h, 0.0));
  return {static_cast<float>(target + x), static_cast<float>(v)};
}

double Spring::settling_duration_from(float from, float velocity, float target, float tolerance) const {
  const double x0 = static_cast<double>(from) - target;
  if (std::abs(x0) <= tolerance && std::abs(velocity) <= tolerance) return 0;
  // Scanned at display-frame steps: a window frame needs no finer answer.
  constexpr double kStep = 1.0 / 240.0;
  constexpr double kHorizon = 10.0;
  double last_outside = 0;
  for (double t = 0; t <= kHorizon; t += kStep) {
    if (std::abs(spring_offset(*this, x0, velocity, t)) > tolerance) last_outside = t;
  }
  return std::min(last_outside + kStep, kHorizon);
}

FrameAnim FrameAnim::retarget(const std::optional<FrameAnim>& current, std::optional<Spring> spring, Frame frame,
                              Frame target, double now) {
  FrameAnim next;
  next.start = now;
  next.to = target;
  next.spring = spring;
  if (current) {
    std::tie(next.from, next.velocity) = current->sample(now);
  } else {
    next.from = frame;
  }
  double duration = 0;
  if (spring) {
    for (int i = 0; i < 4; ++i) {
      duration = std::max(duration, spring->settling_duration_from(component(next.from, i), next.velocity[i],
                                                                   component(target, i), 0.25F));
    }
  } else {
    next.velocity = {};
  }
  next.end = now + std::max(duration, 0.0);
  return next;
}

std::pair<Frame, Velocity> FrameAnim::sample(double now) const {
  if (!spring || now >= end) return {to, Velocity{}};
  const double t = std::max(now - start, 0.0);
  Frame frame;
  Velocity speed{};
  for (int i = 0; i < 4; ++i) {
    const auto [value, v] = spring->sample(component(from, i), velocity[i], component(to, i), t);
    set_component(frame, i, value);
    speed[i] = v;
  }
  return {frame, speed};
}

void FrameAnim::shift(float dx, float dy) {
  from.x += dx;
  from.y += dy;
  to.x += dx;
  to.y += dy;
}

Frame snap(Frame frame, float scale) {
  const auto round = [scale](float v) { return std::round(v * scale) / scale; };
  return Frame{round(frame.x), round(frame.y), round(frame.width), round(frame.height)};
}

Frame follow(FrameAnim& anim, std::pair<float, float> last_set, std::pair<float, float> origin, double now,
             float scale) {
  const float dx = origin.first - last_set.first;
  const float dy = origin.second - last_set.second;
  if (std::abs(dx) > 0.5F || std::abs(dy) > 0.5F) anim.shift(dx, dy);
  return snap(anim.sample(now).first, scale);
}

}  // namespace kivra::window::frame

namespace kivra::window::file_drop {

void FileDrop::file(std::string path, bool dropped) {
  const auto kind = dropped ? FileStep::Kind::drop : FileStep::Kind::hover;
  if (steps.empty() || steps.back().kind != kind) steps.push_back(FileStep{kind, {}});
  steps.back().paths.push_back(std::move(path));
}

}  // namespace kivra::window::file_drop
