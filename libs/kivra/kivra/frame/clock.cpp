#include "kivra/frame/clock.hpp"

#include <algorithm>

namespace kivra::frame::clock {

namespace {
constexpr double nominal_step = 1.0 / 120.0;
constexpr double longest_step = 0.25;
}  // namespace

std::pair<double, double> FrameClock::step(Instant now, bool live) {
  const auto elapsed = now > last_ ? now - last_ : Instant::duration::zero();
  last_ = std::max(last_, now);
  if (!live) return {0.0, nominal_step};
  const double d = std::min(std::chrono::duration<double>(elapsed).count(), longest_step);
  const double base = std::min(d, nominal_step);
  return {d - base, base};
}

void FrameClock::hold(Instant now) { last_ = std::max(last_, now); }

}  // namespace kivra::frame::clock
