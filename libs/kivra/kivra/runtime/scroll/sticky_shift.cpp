#include "kivra/runtime/scroll/sticky_shift.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kivra::runtime::sticky {

double shift(std::uint8_t edge, float offset, bool far_edge, const RowSpan& row) {
  constexpr double unbounded = std::numeric_limits<double>::infinity();
  double d = offset;
  if (edge != 2 && far_edge) d = offset - (row.end - row.start);
  double out = 0.0;
  if (edge == 1) {
    const double limit = row.parent_is_container ? -unbounded : row.pad_start + row.parent_start;
    out = std::min(std::max(row.view - d - row.end, limit - row.start), 0.0);
  } else {
    const double limit = row.parent_is_container ? unbounded : row.parent_end - row.pad_end;
    out = std::max(std::min(d - row.start, limit - row.end), 0.0);
  }
  return std::isfinite(out) ? out : 0.0;
}

float shadow_intensity(double shift) { return static_cast<float>(std::min(std::abs(shift) / 8.0, 1.0)); }

}  // namespace kivra::runtime::sticky
