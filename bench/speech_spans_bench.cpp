// The speech spans and the upload of an hour-long meeting track: speech found ten minutes at a
// time, stretches padded and merged, and the upload streamed into FLAC as the final
// transcription sends it (the service itself is left out). Time per minute of audio and the
// process's peak memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "meeting/whole/whole.hpp"
#include "tavrin/flac.hpp"

namespace {

namespace whole = tavrin::meeting::whole;

constexpr std::uint64_t kMinutes = 60;
constexpr std::uint64_t kSamples = kMinutes * 60 * 16'000;
constexpr std::uint64_t kBuffer = 9'600'000;  // ten minutes, as the transcription reads

long spans_peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Turns of 4 s of speech (a 220 Hz tone with a little noise) and 3 s of near silence.
float sample_at(std::uint64_t n) {
  const bool talking = (n / 16'000) % 7 < 4;
  const double t = static_cast<double>(n) / 16'000;
  return talking ? static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t)) : 0.0005F * static_cast<float>(n % 3);
}

std::vector<whole::Segment> hour_segments() {
  std::vector<whole::Segment> all;
  std::vector<float> buffer(kBuffer);
  for (std::uint64_t offset = 0; offset < kSamples; offset += kBuffer) {
    for (std::uint64_t i = 0; i < kBuffer; ++i) buffer[i] = sample_at(offset + i);
    auto found = whole::level_segments(buffer, offset);
    all.insert(all.end(), found.begin(), found.end());
  }
  return all;
}

void report(benchmark::State& state) {
  state.counters["s_per_audio_min"] = benchmark::Counter(double(state.iterations()) * kMinutes,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_MiB"] = double(spans_peak_rss_kib()) / 1024;
}

void BM_SpeechSpansOfAnHour(benchmark::State& state) {
  for (auto _ : state) {
    auto segments = hour_segments();
    auto stretches = whole::upload_stretches(segments, kSamples, std::nullopt);
    benchmark::DoNotOptimize(whole::upload_spans(stretches.merged).total);
  }
  report(state);
}

void BM_UploadFlacOfAnHour(benchmark::State& state) {
  const auto stretches = whole::upload_stretches(hour_segments(), kSamples, std::nullopt);
  const auto plan = whole::upload_spans(stretches.merged);
  for (auto _ : state) {
    std::uint64_t at = 0;
    whole::UploadAudio audio(
        [&at]() -> base::Result<std::optional<float>> {
          if (at >= kSamples) return std::optional<float>{};
          return std::optional<float>(sample_at(at++));
        },
        plan.spans);
    auto encoded = tavrin::tavrin::flac::encode_upload(
        [&audio](std::span<char> buffer) { return audio.read(buffer); }, audio.total());
    if (!encoded) state.SkipWithError(encoded.error().alternate().c_str());
    else benchmark::DoNotOptimize(encoded->size());
  }
  report(state);
}

BENCHMARK(BM_SpeechSpansOfAnHour)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UploadFlacOfAnHour)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
