#include "audio/instant.hpp"

#include <time.h>

namespace tavrin::audio::instant {

namespace {

// A 64 × 32-bit product needs 96 bits.
__extension__ using U128 = unsigned __int128;

constexpr std::uint64_t kRecent = 5'000'000'000ULL;

std::uint64_t monotonic_ticks() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

// CLOCK_MONOTONIC already counts nanoseconds.
constexpr std::optional<Timebase> kProcessTimebase = Timebase{1, 1};

}  // namespace

std::uint64_t ticks_to_ns(std::uint64_t ticks, Timebase timebase) {
  if (timebase.denom == 0) return 0;
  const U128 product = static_cast<U128>(ticks) * timebase.numer;
  const U128 quotient = product / timebase.denom;
  return quotient > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(quotient);
}

std::uint64_t host_now_ns() {
  const std::uint64_t ticks = monotonic_ticks();
  return ticks_to_ns(ticks, *kProcessTimebase);
}

std::pair<std::uint64_t, TimeSource> event_time_ns(std::uint64_t ticks, std::uint64_t now) {
  return event_time_ns(ticks, now, kProcessTimebase);
}

std::pair<std::uint64_t, TimeSource> event_time_ns(std::uint64_t ticks, std::uint64_t now,
                                                   std::optional<Timebase> timebase) {
  if (timebase && timebase->denom != 0) {
    const std::uint64_t converted = ticks_to_ns(ticks, *timebase);
    if (converted <= now && now - converted <= kRecent) return {converted, TimeSource::converted};
  } else if (now <= kRecent) {
    return {0, TimeSource::converted};
  }
  if (ticks <= now && now - ticks <= kRecent) return {ticks, TimeSource::raw};
  return {now, TimeSource::now};
}

}  // namespace tavrin::audio::instant
