#pragma once
// What the platform's action requests become: the step count of a numeric set-value request,
// and the switch of the accessibility diagnostics.

#include <cstdint>
#include <optional>

namespace kivra::a11y {

namespace actions {

struct Range {
  std::optional<double> step;
  double value = 0.0;
  double min = 0.0;
  double max = 0.0;
};

// The whole steps from the current value to the requested one, clamped to the range; none
// without a positive step.
std::optional<std::int32_t> step_count(const Range& range, double requested);

}  // namespace actions

// KIVRA_A11Y_LOG set to anything but the single character "0" (empty counts as set), read once.
bool log();

}  // namespace kivra::a11y
