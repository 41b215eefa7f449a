#include "capture_core/final_frame_hold/exact_time.hpp"

#include <limits>

namespace capture_core::final_frame_hold {

namespace {
Int128 gcd128(Int128 a, Int128 b) {
  if (a < 0) a = -a;
  while (b != 0) {
    const Int128 r = a % b;
    a = b;
    b = r;
  }
  return a;
}
}  // namespace

std::optional<ExactTime> reduced(Int128 value, Int128 timescale) {
  if (timescale <= 0) return std::nullopt;
  if (value == 0) return ExactTime{0, 1};
  const Int128 divisor = gcd128(value, timescale);
  value /= divisor;
  timescale /= divisor;
  if (value > std::numeric_limits<std::int64_t>::max() || value < std::numeric_limits<std::int64_t>::min() ||
      timescale > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return ExactTime{static_cast<std::int64_t>(value), static_cast<std::int32_t>(timescale)};
}

std::optional<ExactTime> exact_sum(const ExactTime& a, const ExactTime& b) {
  const Int128 value = static_cast<Int128>(a.value) * b.timescale + static_cast<Int128>(b.value) * a.timescale;
  return reduced(value, static_cast<Int128>(a.timescale) * b.timescale);
}

}  // namespace capture_core::final_frame_hold
