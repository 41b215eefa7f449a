#pragma once
// Easing curves for timed motion. Each evaluation gives the eased value and its slope, because a
// motion retargeted midway carries its current velocity into the next one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>

namespace kivra_motion::easing {

struct Point {
  float x = 0.0F;
  float y = 0.0F;
};

struct Linear {
  friend bool operator==(const Linear&, const Linear&) = default;
};

struct CubicBezier {
  float x1 = 0.0F;
  float y1 = 0.0F;
  float x2 = 1.0F;
  float y2 = 1.0F;
  // y and dy/dx at x; x is clamped to the curve's ends.
  std::pair<float, float> eval_with_slope(float x) const;
  friend bool operator==(const CubicBezier&, const CubicBezier&) = default;
};

enum class StepPosition : std::uint8_t { JumpStart = 0, JumpEnd = 1, JumpNone = 2, JumpBoth = 3 };

struct Steps {
  StepPosition position = StepPosition::JumpEnd;
  std::uint16_t count = 1;
  friend bool operator==(const Steps&, const Steps&) = default;
};

// A borrowed table sorted by x; the tables live for the whole process.
struct Piecewise {
  std::span<const Point> points;
  // Point by point with float equality, so a table holding a NaN never equals itself.
  friend bool operator==(const Piecewise& a, const Piecewise& b);
};

using Easing = std::variant<Linear, CubicBezier, Steps, Piecewise>;

float steps(std::uint16_t count, StepPosition position, float p);
std::pair<float, float> piecewise(std::span<const Point> points, float p);
// The value and slope of an easing at progress p (steps have slope 0).
std::pair<float, float> eval(const Easing& easing, float p);

// The 49-point spring-shaped table (a 0.3 s spring with bounce 0.2 over 0.45 s), built once.
std::span<const Point> spring_table();

}  // namespace kivra_motion::easing
