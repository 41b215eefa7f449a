#include "kivra/window/window_frame.hpp"

#include <algorithm>
#include <cmath>

namespace kivra::window::frame {

namespace {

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
      duration = std::max<double>(
          duration, spring->settling_duration_from(component(next.from, i), next.velocity[i], component(target, i), 0.25F));
    }
  } else {
    next.velocity = {};
  }
  next.end = now + std::max(duration, 0.0);
  return next;
}

std::pair<Frame, Velocity> FrameAnim::sample(double now) const {
  if (!spring || now >= end) return {to, Velocity{}};
  const auto t = static_cast<float>(std::max(now - start, 0.0));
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
