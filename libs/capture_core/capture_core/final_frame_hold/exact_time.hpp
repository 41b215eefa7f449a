#pragma once
// Exact times of the final-frame hold: a value over a positive timescale, reduced to lowest terms.

#include <cstdint>
#include <optional>

namespace capture_core::final_frame_hold {

// Wide intermediates for exact products of 64-bit values and 32-bit timescales.
__extension__ typedef __int128 Int128;

struct ExactTime {
  std::int64_t value = 0;
  std::int32_t timescale = 1;

  friend bool operator==(const ExactTime&, const ExactTime&) = default;
};

// value/timescale in lowest terms (0 as 0/1); none when the timescale is not positive or the
// reduced fraction does not fit.
std::optional<ExactTime> reduced(Int128 value, Int128 timescale);
// a + b, exactly; none when it does not fit.
std::optional<ExactTime> exact_sum(const ExactTime& a, const ExactTime& b);

}  // namespace capture_core::final_frame_hold
