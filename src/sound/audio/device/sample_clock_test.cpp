#include "audio/device/sample_clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tavrin::audio::device {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint32_t kRate = 48'000;
constexpr std::uint64_t kFrames = 960;  // 20 ms buffers

// A stream of 20 ms buffers heard from t = 10 s on, handed over as `deliver` says: for each
// buffer, the host time it arrives (its arrival also dates its end, as a server's latency would).
struct Run {
  std::vector<std::uint64_t> ends;
  std::uint64_t widest_gap_ms = 0;  // between one buffer's end and the next one's start
  bool never_ahead = true;          // no end later than its arrival
};

template <class Deliver>
Run run(int buffers, Deliver deliver) {
  SampleClock clock(kRate);
  Run out;
  for (int i = 0; i < buffers; ++i) {
    const std::uint64_t arrival = deliver(i);
    const std::uint64_t end = clock.end_ns(arrival, kFrames, arrival);
    out.never_ahead = out.never_ahead && end <= arrival;
    if (!out.ends.empty()) {
      const std::uint64_t start = end - 20 * kMs;
      if (start > out.ends.back()) out.widest_gap_ms = std::max(out.widest_gap_ms, (start - out.ends.back()) / kMs);
    }
    out.ends.push_back(end);
  }
  return out;
}

constexpr std::uint64_t kStart = 10'000 * kMs;

std::uint64_t heard(int i) { return kStart + std::uint64_t(i + 1) * 20 * kMs; }

TEST(SampleClock, BuffersHandedOverInBurstsKeepTheirPace) {
  struct Case {
    const char* name;
    std::uint64_t burst_ms;
  };
  for (const Case& c : {Case{"steady", 20}, Case{"half a second at a time", 500}, Case{"almost a window at a time", 900}}) {
    SCOPED_TRACE(c.name);
    // Every buffer of a burst arrives when its last one was heard, a few ms apart.
    const std::uint64_t per_burst = c.burst_ms / 20;
    const auto got = run(400, [&](int i) {
      const std::uint64_t last = (std::uint64_t(i) / per_burst + 1) * per_burst - 1;
      return heard(int(last)) + 3 * kMs + (std::uint64_t(i) % per_burst) * kMs / 10;
    });
    EXPECT_EQ(got.widest_gap_ms, 0U);
    EXPECT_TRUE(got.never_ahead);
    // Dated on the frame count: the burst's wait shows as latency, not as lost audio.
    // (The first burst's first buffers are dated late until an earlier arrival shows the pace.)
    EXPECT_EQ(got.ends.back() - got.ends[100], 299 * 20 * kMs);
  }
}

TEST(SampleClock, FramesThatNeverCameAreAGapOfTheirLength) {
  struct Case {
    const char* name;
    std::uint64_t gap_ms;
  };
  for (const Case& c : {Case{"a skip", 120}, Case{"a suspended source", 1000}, Case{"longer than the window", 3000}}) {
    SCOPED_TRACE(c.name);
    // 200 buffers on time, then the source delivers nothing for the gap and goes on from there.
    const auto got = run(600, [&](int i) { return heard(i) + 2 * kMs + (i >= 200 ? c.gap_ms * kMs : 0); });
    EXPECT_NEAR(double(got.widest_gap_ms), double(c.gap_ms), 2.0);
    EXPECT_TRUE(got.never_ahead);
    // Once it shows, the audio after the gap is dated when it was heard.
    EXPECT_EQ(got.ends.back(), heard(599) + 2 * kMs + c.gap_ms * kMs);
  }
}

TEST(SampleClock, AGapShowsWithinAWindowOfTheAudioComingBack) {
  SampleClock clock(kRate);
  std::uint64_t last_end = 0;
  int shown_at = -1;
  for (int i = 0; i < 200 && shown_at < 0; ++i) {
    const std::uint64_t arrival = heard(i) + (i >= 50 ? 400 * kMs : 0);
    const std::uint64_t end = clock.end_ns(arrival, kFrames, arrival);
    if (last_end != 0 && end - 20 * kMs > last_end + 300 * kMs) shown_at = i;
    last_end = end;
  }
  ASSERT_GE(shown_at, 50);
  EXPECT_LE((shown_at - 50) * 20, int(SampleClock::kWindowNs / kMs));
}

TEST(SampleClock, AnEarlyArrivalMovesTheClockBackAndALateStartIsForgotten) {
  SampleClock clock(kRate);
  // The first buffer comes 300 ms late (the server's backlog at the start); the rest on time.
  const std::uint64_t first = clock.end_ns(heard(0) + 300 * kMs, kFrames, heard(0) + 300 * kMs);
  EXPECT_EQ(first, heard(0) + 300 * kMs);
  std::uint64_t end = 0;
  for (int i = 1; i < 100; ++i) end = clock.end_ns(heard(i), kFrames, heard(i));
  EXPECT_EQ(end, heard(99));
}

}  // namespace
}  // namespace tavrin::audio::device
