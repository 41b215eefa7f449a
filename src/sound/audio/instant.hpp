#pragma once
// The host clock: one time axis for microphone chunks, key events and the dictation timeline.
// A capture instant is unsigned nanoseconds on it. On Linux the ticks are CLOCK_MONOTONIC
// nanoseconds with the timebase (1, 1); the timebase stays a value so that conversions can be
// checked with others.

#include <cstdint>
#include <optional>
#include <utility>

namespace tavrin::audio::instant {

struct Timebase {
  std::uint32_t numer = 1;
  std::uint32_t denom = 1;
};

enum class TimeSource : unsigned char { converted, raw, now };

// Ticks × numer / denom in 128 bits, the largest unsigned 64-bit value when it does not fit.
std::uint64_t ticks_to_ns(std::uint64_t ticks, Timebase timebase);

// The host clock now. 0 when the clock has no usable timebase.
std::uint64_t host_now_ns();

// Brings an input event's timestamp onto the host clock: converted from ticks when that lands in
// the last 5 s, else the value itself when it already is recent nanoseconds, else `now`.
std::pair<std::uint64_t, TimeSource> event_time_ns(std::uint64_t ticks, std::uint64_t now);
std::pair<std::uint64_t, TimeSource> event_time_ns(std::uint64_t ticks, std::uint64_t now,
                                                   std::optional<Timebase> timebase);

// a − b, or 0 when b is later.
constexpr std::uint64_t saturating_diff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace tavrin::audio::instant
