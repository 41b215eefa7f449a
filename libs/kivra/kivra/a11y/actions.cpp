#include "kivra/a11y/actions.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace kivra::a11y {

std::optional<std::int32_t> actions::step_count(const Range& range, double requested) {
  if (!range.step || !(*range.step > 0.0)) return std::nullopt;
  double lower = std::fmin(range.min, range.max);
  double upper = std::fmax(range.min, range.max);
  const double clamped = std::isnan(lower) ? requested : std::fmin(std::fmax(requested, lower), upper);
  const double n = std::round((clamped - range.value) / *range.step);
  if (std::isnan(n)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::fmin(std::fmax(n, lo), hi));
}

bool log() {
  static const bool on = [] {
    const char* value = std::getenv("KIVRA_A11Y_LOG");
    return value != nullptr && std::string_view(value) != "0";
  }();
  return on;
}

}  // namespace kivra::a11y
