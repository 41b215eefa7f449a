#pragma once
// Float-to-integer conversion that saturates: NaN gives 0 and out-of-range values clamp to the
// target's limits. A plain cast of such a value is undefined behaviour in C++.

#include <cmath>
#include <concepts>
#include <limits>

namespace base {

template <std::integral To, std::floating_point From>
constexpr To sat_cast(From value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<From>(std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  // The largest To is often not representable in From; compare against the power of two above it.
  constexpr From upper = static_cast<From>(std::numeric_limits<To>::max() / 2 + 1) * From(2);
  if (value >= upper) return std::numeric_limits<To>::max();
  return static_cast<To>(value);
}

}  // namespace base
