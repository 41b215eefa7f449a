#include "capture_host/sink/sink.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "capture_host/sink/capture_sink.hpp"

namespace tavrin::capture_host::sink {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kStart = 5'000 * kMs;

struct TailResampler final : TrackResampler {
  std::size_t held = 0;
  std::vector<float> flush() override { return std::vector<float>(held, 0.25F); }
};

MicrophoneTrack track_of(std::size_t capacity) {
  MicrophoneTrack track;
  track.capacity = capacity;
  track.start_ns = kStart;
  return track;
}

TEST(CaptureMicrophoneTrack, FinishingTheTrack) {
  struct Row {
    const char* name;
    std::size_t capacity;
    std::vector<std::pair<std::size_t, std::uint64_t>> appends;  // samples, end (ms after the start)
    std::size_t resampler_tail;
    std::optional<LastAudio> last;
    std::uint64_t end_ms;
    std::size_t samples;
    std::uint64_t offset_ms;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
    std::uint64_t movie_ms = 0;  // the movie's end, which the audio is made to last
  };
  const Row rows[] = {
      {"the microphone went quiet 300 ms before the end", 160'000, {{16'000, 1000}}, 0,
       LastAudio{std::nullopt, kStart + 1000 * kMs}, 1300, 20'800, 0, {{1000, 1300}}},
      {"no microphone audio at all", 160'000, {}, 0, std::nullopt, 2500, 0, 2500, {}},
      {"audio started late", 160'000, {{8'000, 700}}, 0, std::nullopt, 700, 8'000, 200, {}},
      {"a 40 ms silence is no gap", 160'000, {{16'000, 1000}}, 0, LastAudio{std::nullopt, kStart + 1000 * kMs}, 1040,
       16'000, 0, {}},
      {"the pending gap is kept", 160'000, {{16'000, 1000}}, 0,
       LastAudio{std::pair{kStart + 400 * kMs, kStart + 600 * kMs}, kStart + 1000 * kMs}, 1000, 16'000, 0, {{400, 600}}},
      {"audio past the end is dropped", 160'000, {{16'000, 1000}}, 0, std::nullopt, 500, 8'000, 0, {}},
      {"the resampler's tail comes last", 160'000, {{16'000, 1000}}, 160, std::nullopt, 2000, 16'160, 0, {}},
      {"the capacity ends the audio with a gap", 8'000, {{16'000, 1000}, {1'600, 1100}}, 0, std::nullopt, 1000, 8'000, 0,
       {{500, 1000}}},
      {"the movie runs on: silence up to its end is one more gap", 160'000, {{16'000, 1000}}, 0, std::nullopt, 1000,
       24'000, 0, {{1000, 1500}}, 1500},
      {"the movie runs on past the last gap: the gap grows", 160'000, {{16'000, 1000}}, 0,
       LastAudio{std::nullopt, kStart + 1000 * kMs}, 1300, 25'600, 0, {{1000, 1600}}, 1600},
      {"a track that heard nothing stays empty however long the movie", 160'000, {}, 0, std::nullopt, 2500, 0, 2500, {},
       3000},
  };
  for (const auto& row : rows) {
    auto track = track_of(row.capacity);
    base::log::Capture capture;
    for (const auto& [count, end_ms] : row.appends)
      append_recorded_audio(track, std::vector<float>(count, 0.5F), kStart + end_ms * kMs);
    if (row.resampler_tail > 0) {
      auto resampler = std::make_unique<TailResampler>();
      resampler->held = row.resampler_tail;
      track.resampler = std::move(resampler);
    }
    const auto recorded = finish_recorded_audio(track, kStart + row.end_ms * kMs, row.last, row.movie_ms);
    EXPECT_EQ(recorded.sample_rate(), kTrackRate) << row.name;
    EXPECT_EQ(recorded.samples().size(), row.samples) << row.name;
    EXPECT_EQ(recorded.start_ms(), row.offset_ms) << row.name;
    EXPECT_EQ(recorded.gaps(), row.gaps) << row.name;
    if (row.movie_ms > row.end_ms && row.samples > 0) {
      EXPECT_EQ(recorded.samples().back(), 0.0F) << row.name;
    }
    EXPECT_EQ(capture.find("capture reached its length limit; dropping the rest of its audio").size(),
              row.capacity < 16'000 ? 1U : 0U)
        << row.name;
  }
}

TEST(CaptureMicrophoneTrack, GapsAreSilenceClippedToTheTrack) {
  auto track = track_of(32'000);  // 2 s
  append_recorded_audio(track, std::vector<float>(8'000, 0.5F), kStart + 500 * kMs);
  record_audio_gap(track, kStart + 500 * kMs, kStart + 800 * kMs);
  EXPECT_EQ(track.samples.size(), 12'800U);  // silence up to the gap's end
  EXPECT_EQ(track.samples.back(), 0.0F);
  // Beyond the capacity's end the gap is cut, and the silence stops one sample past it.
  record_audio_gap(track, kStart + 1500 * kMs, kStart + 3000 * kMs);
  EXPECT_EQ(track.gaps, (std::vector<Gap>{{500, 800}, {1500, 2000}}));
  EXPECT_EQ(track.samples.size(), 32'000U);
  // Before the first sample nothing is recorded.
  auto empty = track_of(32'000);
  record_audio_gap(empty, kStart, kStart + 500 * kMs);
  EXPECT_TRUE(empty.gaps.empty());
}

}  // namespace
}  // namespace tavrin::capture_host::sink

namespace tavrin::capture_host::sink {
namespace {

// A converter that keeps the rates it saw and the order in which they were drained.
struct Converters {
  std::vector<std::string> calls;
};
struct CountingConverter final : TrackResampler {
  CountingConverter(Converters& log, std::uint32_t rate) : log(log), rate(rate) {}
  std::vector<float> process(std::span<const float> samples) override {
    log.calls.push_back("process " + std::to_string(rate));
    return std::vector<float>(samples.size() * kTrackRate / rate, 0.5F);
  }
  std::vector<float> flush() override {
    log.calls.push_back("flush " + std::to_string(rate));
    return {};
  }
  Converters& log;
  std::uint32_t rate;
};

TEST(CaptureMicrophoneTrack, PushingBuffers) {
  constexpr std::uint64_t kMs = 1'000'000;
  constexpr std::uint64_t kStart = 5'000 * kMs;
  const auto fresh = [] {
    MicrophoneTrack track;
    track.capacity = 19'200'000;
    track.start_ns = kStart;
    return track;
  };
  const std::vector<float> tenth(1'600, 0.5F);  // 100 ms at 16 kHz

  // A buffer that began 10 ms before the capture loses exactly those 10 ms.
  auto early = fresh();
  push_capture_audio(early, tenth, kTrackRate, kStart + 90 * kMs);
  EXPECT_EQ(early.samples.size(), 1'440U);
  EXPECT_EQ(early.first_ns, kStart);

  // 50 ms between buffers is no gap; 50 ms and one nanosecond is one, filled with silence.
  for (const std::uint64_t pause : {50 * kMs, 50 * kMs + 1}) {
    auto track = fresh();
    push_capture_audio(track, tenth, kTrackRate, kStart + 100 * kMs);
    const std::uint64_t next_end = kStart + 200 * kMs + pause;
    push_capture_audio(track, tenth, kTrackRate, next_end);
    EXPECT_EQ(track.gaps.size(), pause > 50 * kMs ? 1U : 0U) << pause;
    if (pause > 50 * kMs) {
      EXPECT_EQ(track.samples.size(), (next_end - 100 * kMs - kStart) / kSampleNs + 1'600) << pause;
    }
  }

  // A change of rate drains the first converter before the second one starts.
  Converters log;
  auto track = fresh();
  track.make_resampler = [&](std::uint32_t rate) { return std::make_unique<CountingConverter>(log, rate); };
  push_capture_audio(track, std::vector<float>(4'800, 0.5F), 48'000, kStart + 100 * kMs);
  push_capture_audio(track, std::vector<float>(4'410, 0.5F), 44'100, kStart + 200 * kMs);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"process 48000", "flush 48000", "process 44100"}));
  EXPECT_TRUE(track.gaps.empty());
}

TEST(CaptureMicrophoneTrack, TwentyOneMinutesKeepTwenty) {
  constexpr std::uint64_t kStart = 1'000'000'000;
  MicrophoneTrack track;
  track.capacity = 19'200'000;
  track.start_ns = kStart;
  base::log::Capture log;
  const std::vector<float> second(16'000, 0.5F);
  for (std::uint64_t s = 1; s <= 21 * 60; ++s) push_capture_audio(track, second, kTrackRate, kStart + s * 1'000'000'000);
  const auto recorded = finish_recorded_audio(track, kStart + 21 * 60 * 1'000'000'000ULL, LastAudio{std::nullopt, kStart + 21 * 60 * 1'000'000'000ULL});
  EXPECT_EQ(recorded.samples().size(), 19'200'000U);
  EXPECT_EQ(recorded.gaps(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{20 * 60'000, 21 * 60'000}}));
  EXPECT_EQ(log.find("capture reached its length limit; dropping the rest of its audio").size(), 1U);
}

// A full sink queue drops the microphone's blocks with one warning for the stretch, and the hole
// they leave becomes one gap of the track once the queue takes blocks again, so the audio after
// it keeps its time.
TEST(CaptureMicrophoneTrack, AFullSinkQueueBecomesOneGap) {
  constexpr std::uint64_t kStart = 1'000'000'000, kMs = 1'000'000;
  auto [sink, blocks] = channel_sink(2);
  base::log::Capture log;
  const std::vector<float> block(160, 0.5F);  // 10 ms at 16 kHz
  std::uint64_t end = kStart;
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(sink->push_audio(block, kTrackRate, end += 10 * kMs));  // 10 of them dropped
  MicrophoneTrack track;
  track.capacity = 19'200'000;
  track.start_ns = kStart;
  const auto drain = [&] {
    while (auto got = blocks.try_recv()) push_capture_audio(track, got->samples, got->rate, got->end_ns);
  };
  drain();
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(sink->push_audio(block, kTrackRate, end += 10 * kMs));
  drain();
  EXPECT_EQ(log.find("capture sink is full; dropping its audio as a gap").size(), 1U);
  EXPECT_EQ(track.gaps, (std::vector<Gap>{{20, 120}}));
  EXPECT_EQ(track.samples.size(), 140U * 16);  // the two blocks, 100 ms of silence, two more
  { auto gone = std::move(blocks); }
  EXPECT_FALSE(sink->push_audio(block, kTrackRate, end += 10 * kMs));
}

}  // namespace
}  // namespace tavrin::capture_host::sink
