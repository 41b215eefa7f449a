#include "kivra_motion/easing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "base/panic.hpp"
#include "kivra_motion/spring.hpp"

namespace kivra_motion::easing {

namespace {

constexpr float kSolved = 1.0000000116860974e-07F;
constexpr float kFlat = 9.999999974752427e-07F;

struct Axis {
  float a, b, c;
  explicit Axis(float p1, float p2) : b(3.0F * p1) {
    a = 3.0F * (p2 - p1) - b;
    c = 1.0F - b - a;
  }
  float at(float t) const { return ((c * t + a) * t + b) * t; }
  float slope(float t) const { return b + t * (2.0F * a + 3.0F * c * t); }
};

float slope_of(const Axis& x, const Axis& y, float t) {
  const float dx = x.slope(t);
  const float dy = y.slope(t);
  if (std::fabs(dx) < kFlat) {
    if (dy == 0.0F || std::isnan(dy)) return dy == 0.0F ? 0.0F : dy;
    return dy > 0.0F ? 1000.0F : -1000.0F;
  }
  return dy / dx;
}

float solve(const Axis& ax, float x) {
  float t = x;
  if (std::fabs(ax.at(t) - x) < kSolved) return t;
  for (int i = 0; i < 7; ++i) {
    const float d = ax.slope(t);
    if (std::fabs(d) < kFlat) break;
    t -= (ax.at(t) - x) / d;
    if (std::fabs(ax.at(t) - x) < kSolved) return t;
  }
  float lo = 0.0F;
  float hi = 1.0F;
  t = x;
  for (int i = 0; i < 40; ++i) {
    const float xt = ax.at(t);
    if (std::fabs(xt - x) < kSolved) return t;
    (x > xt ? lo : hi) = t;
    t = (lo + hi) / 2.0F;
  }
  return t;
}

// The text of a float as the clamp assertion prints it: always with a fractional part.
std::string float_text(float v) {
  if (std::isnan(v)) return "NaN";
  std::string s = std::to_string(v);
  if (v == std::trunc(v) && std::isfinite(v)) return std::to_string(static_cast<long long>(v)) + ".0";
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  return s;
}

}  // namespace

bool operator==(const Piecewise& a, const Piecewise& b) {
  if (a.points.size() != b.points.size()) return false;
  for (std::size_t i = 0; i < a.points.size(); ++i) {
    if (a.points[i].x != b.points[i].x || a.points[i].y != b.points[i].y) return false;
  }
  return true;
}

std::pair<float, float> CubicBezier::eval_with_slope(float x) const {
  const Axis ax(x1, x2);
  const Axis ay(y1, y2);
  if (x <= 0.0F) return {0.0F, slope_of(ax, ay, 0.0F)};
  if (x >= 1.0F) return {1.0F, slope_of(ax, ay, 1.0F)};
  const float t = solve(ax, x);
  return {ay.at(t), slope_of(ax, ay, t)};
}

float steps(std::uint16_t count, StepPosition position, float p) {
  if (p >= 1.0F) return 1.0F;
  if (p <= 0.0F && (position == StepPosition::JumpEnd || position == StepPosition::JumpNone)) return 0.0F;
  const float n = count <= 1 ? 1.0F : static_cast<float>(count);
  const float k = std::floor(n * (std::isnan(p) ? 0.0F : std::max(p, 0.0F)));
  float value = 0.0F;
  switch (position) {
    case StepPosition::JumpStart:
      value = std::min(k + 1.0F, n) / n;
      break;
    case StepPosition::JumpEnd:
      value = std::min(k, n) / n;
      break;
    case StepPosition::JumpNone: {
      const float d = std::max(n - 1.0F, 1.0F);
      value = std::min(k, d) / d;
      break;
    }
    case StepPosition::JumpBoth:
      value = std::min(k + 1.0F, n + 1.0F) / (n + 1.0F);
      break;
  }
  return std::clamp(value, 0.0F, 1.0F);
}

std::pair<float, float> piecewise(std::span<const Point> points, float p) {
  if (points.empty()) return {p, 1.0F};
  if (points.size() == 1) return {points[0].y, 0.0F};
  const float lo = points.front().x;
  const float hi = points.back().x;
  if (!(lo <= hi)) base::fatal("min > max, or either was NaN. min = " + float_text(lo) + ", max = " + float_text(hi));
  if (!std::isnan(p)) p = std::clamp(p, lo, hi);
  const auto f = static_cast<std::size_t>(
      std::partition_point(points.begin(), points.end(), [p](const Point& q) { return q.x <= p; }) - points.begin());
  const std::size_t i = std::clamp<std::size_t>(f, 1, points.size() - 1);
  const Point& a = points[i - 1];
  const Point& b = points[i];
  const float width = b.x - a.x;
  if (width <= 0.0F) return {b.y, 0.0F};
  const float slope = (b.y - a.y) / width;
  return {a.y + (p - a.x) * slope, slope};
}

std::pair<float, float> eval(const Easing& easing, float p) {
  switch (easing.index()) {
    case 1:
      return std::get<CubicBezier>(easing).eval_with_slope(p);
    case 2: {
      const auto& s = std::get<Steps>(easing);
      return {steps(s.count, s.position, p), 0.0F};
    }
    case 3:
      return piecewise(std::get<Piecewise>(easing).points, p);
    default:
      return {p, 1.0F};
  }
}

std::span<const Point> spring_table() {
  // Built on first use and never freed: easings borrow it for the life of the process.
  static const std::array<Point, 49> table = [] {
    std::array<Point, 49> points{};
    const spring::Spring s = spring::Spring::new_(0.3F, 0.2F);
    for (int i = 0; i < 48; ++i) {
      const float x = static_cast<float>(i) / 48.0F;
      points[i] = {x, s.sample(0.0F, 0.0F, 1.0F, x * 0.45F).first};
    }
    points[48] = {1.0F, 1.0F};
    return points;
  }();
  return table;
}

}  // namespace kivra_motion::easing
