#include "audio/instant.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

namespace tavrin::audio::instant {
namespace {

std::uint64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

TEST(HostClock, FollowsTheMonotonicClockAndNeverGoesBack) {
  std::uint64_t previous = 0;
  for (int i = 0; i < 1'000'000; ++i) {
    const auto now = host_now_ns();
    ASSERT_GE(now, previous);
    previous = now;
  }
  const auto before = monotonic_ns();
  const auto host = host_now_ns();
  const auto after = monotonic_ns();
  EXPECT_GE(host + 1'000'000, before);
  EXPECT_LE(host, after + 1'000'000);
}

TEST(HostClock, ConvertsTicksWithTheTimebase) {
  EXPECT_EQ(ticks_to_ns(24'000'000, {125, 3}), 1'000'000'000ULL);
  EXPECT_EQ(ticks_to_ns(123456789, {1, 1}), 123456789ULL);
  EXPECT_EQ(ticks_to_ns(UINT64_MAX, {125, 3}), UINT64_MAX);  // saturates
  EXPECT_EQ(ticks_to_ns(5, {1, 0}), 0ULL);
}

TEST(HostClock, EventTimes) {
  constexpr std::uint64_t s = 1'000'000'000ULL;
  struct Row {
    const char* name;
    std::uint64_t ticks;
    std::uint64_t now;
    std::optional<Timebase> timebase;
    std::uint64_t expected;
    TimeSource source;
  };
  const Row rows[] = {
      {"converted within 5 s", 24'000'000ULL * 99, 100 * s, Timebase{125, 3}, 99 * s, TimeSource::converted},
      {"exactly 5 s counts", 95 * s, 100 * s, Timebase{1, 1}, 95 * s, TimeSource::converted},
      // 5.2 s old once converted, but the raw value is 1 s old: already nanoseconds.
      {"raw nanoseconds", 99 * s, 100 * s, Timebase{947, 989}, 99 * s, TimeSource::raw},
      {"future gives now", 101 * s, 100 * s, Timebase{1, 1}, 100 * s, TimeSource::now},
      {"no timebase, early clock", 7, 3 * s, std::nullopt, 0, TimeSource::converted},
      {"no timebase, raw", 99 * s, 100 * s, std::nullopt, 99 * s, TimeSource::raw},
  };
  for (const auto& row : rows) {
    const auto [ns, source] = event_time_ns(row.ticks, row.now, row.timebase);
    EXPECT_EQ(ns, row.expected) << row.name;
    EXPECT_EQ(source, row.source) << row.name;
  }
}

}  // namespace
}  // namespace tavrin::audio::instant
