#pragma once
// The host clock of a capture. Every frame, click and buffer of a recording is timed in host
// ticks; files carry host nanoseconds under the clock name "mach_host_ns". On Linux a tick is a
// CLOCK_MONOTONIC nanosecond, the clock the audio side reads too, so capture and audio times line
// up; the timebase is kept so that code that converts stays honest about which unit it holds.

#include <cstdint>

#include "capture_core/process_state.hpp"

namespace capture_core::time {

// Ticks to nanoseconds: nanoseconds = ticks × numerator ÷ denominator.
struct Timebase {
  std::uint32_t numerator = 1;
  std::uint32_t denominator = 1;
};

// The timebase that conversions use, read on every conversion: (1, 1) unless a test set another
// with `set_timebase_for_testing` (in capture_core/process_state.hpp), which makes every later
// conversion use it (0/0 included), until set back.
Timebase timebase();

class HostTime {
 public:
  constexpr HostTime() = default;
  constexpr explicit HostTime(std::uint64_t ticks) : ticks_(ticks) {}

  // The current tick count. A single clock read.
  static HostTime now();
  // Host nanoseconds to ticks; saturates at 2^64 − 1.
  static HostTime from_nanos(std::uint64_t nanos);
  // Ticks to host nanoseconds; saturates at 2^64 − 1.
  std::uint64_t as_nanos() const;
  constexpr std::uint64_t ticks() const { return ticks_; }

  friend constexpr auto operator<=>(const HostTime&, const HostTime&) = default;

 private:
  std::uint64_t ticks_ = 0;
};

}  // namespace capture_core::time
