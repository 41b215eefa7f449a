#include "kivra/window/pacing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/panic.hpp"

namespace kivra::window::pacing {

namespace {
// Seconds as a duration, when they are non-negative and fit one.
std::optional<Instant::duration> span_of(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  const double limit = std::chrono::duration<double>(Instant::duration::max()).count();
  if (seconds >= limit) return std::nullopt;
  return std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
}

std::optional<Instant> add(Instant origin, Instant::duration span) {
  if (span > Instant::duration::max() - origin.time_since_epoch()) return std::nullopt;
  return origin + span;
}
}  // namespace

std::optional<Instant> next_wake(const runtime::RuntimeCore& runtime) {
  if (!runtime.clock().origin) return std::nullopt;
  std::optional<double> at = runtime.first_wake();
  if (runtime.clock().motion_wait && (!at || *runtime.clock().motion_wait < *at)) at = runtime.clock().motion_wait;
  if (runtime.clock().next_wake && (!at || *runtime.clock().next_wake < *at)) at = runtime.clock().next_wake;
  if (!at) return std::nullopt;
  const auto span = span_of(*at);
  if (!span) return std::nullopt;
  return add(*runtime.clock().origin, *span);
}

std::optional<Instant> paced_wake(const runtime::RuntimeCore& runtime) {
  const auto wake = next_wake(runtime);
  if (!wake || !runtime.clock().origin) return wake;
  // One frame after the runtime's last turn, not after the clock: measured from the clock, a
  // wake that fell due while the loop slept would move a frame on at every look and never be
  // served, and the loop would wake at frame pace for it for good.
  const double current = runtime.clock().time_override.value_or(runtime.clock().now);
  const auto span = span_of(current);
  if (!span) return wake;
  const auto at = add(*runtime.clock().origin, *span);
  if (!at) return wake;
  if (kFrame > Instant::duration::max() - at->time_since_epoch()) base::fatal("overflow when adding a frame to an instant");
  return std::max(*wake, *at + std::chrono::duration_cast<Instant::duration>(kFrame));
}

}  // namespace kivra::window::pacing
