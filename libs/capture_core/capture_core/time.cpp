#include "capture_core/time.hpp"

#include <time.h>

#include <atomic>
#include <limits>

#include "capture_core/process_state.hpp"

namespace capture_core::time {

std::atomic<std::uint64_t> timebase_word{(std::uint64_t{1} << 32) | 1};

namespace {

__extension__ typedef unsigned __int128 Wide;

std::uint64_t scaled(std::uint64_t value, std::uint64_t multiplier, std::uint64_t divisor) {
  if (multiplier == 0 || divisor == 0) return value;
  const Wide quotient = static_cast<Wide>(value) * multiplier / divisor;
  if (quotient > std::numeric_limits<std::uint64_t>::max()) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(quotient);
}

}  // namespace

Timebase timebase() {
  const std::uint64_t word = timebase_word.load(std::memory_order_relaxed);
  return {static_cast<std::uint32_t>(word >> 32), static_cast<std::uint32_t>(word)};
}

void set_timebase_for_testing(Timebase base) {
  timebase_word.store((std::uint64_t{base.numerator} << 32) | base.denominator, std::memory_order_relaxed);
}

HostTime HostTime::now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return HostTime(static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U + static_cast<std::uint64_t>(now.tv_nsec));
}

// A timebase with a zero half is unusable and counts as 1:1, which `scaled` gives by returning
// its input.
HostTime HostTime::from_nanos(std::uint64_t nanos) {
  const Timebase base = timebase();
  if (base.numerator == 0 || base.denominator == 0) return HostTime(nanos);
  return HostTime(scaled(nanos, base.denominator, base.numerator));
}

std::uint64_t HostTime::as_nanos() const {
  const Timebase base = timebase();
  if (base.numerator == 0 || base.denominator == 0) return ticks_;
  return scaled(ticks_, base.numerator, base.denominator);
}

}  // namespace capture_core::time
