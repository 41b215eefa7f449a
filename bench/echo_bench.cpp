// The speaker-bleed measurements of a meeting's microphone track over an hour of levels: the
// gate over the whole meeting and the delay estimate of every 3 s range, as the final
// transcription runs them, and the level tracks fed from 16 kHz audio. Time per minute of audio
// and the process's peak memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "meeting/echo/echo.hpp"

namespace {

using tavrin::meeting::echo::EchoMeter;

constexpr std::size_t kMinutes = 60;
constexpr std::size_t kFrames = kMinutes * 60 * 50;

long echo_peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// An hour of frames at 50 Hz (one sample a frame): the other side talking in turns, and the
// microphone hearing it 5 frames later at -18 dB, with the user's own turns in between.
EchoMeter hour_of_levels() {
  std::vector<float> system(kFrames), microphone(kFrames);
  std::uint32_t state = 1;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  };
  for (std::size_t f = 0; f < kFrames; ++f) {
    const bool user_turn = (f / 1500) % 4 == 3;
    system[f] = user_turn ? 0.0f : std::pow(10.0f, (-45.0f + 30.0f * next()) / 20.0f);
  }
  for (std::size_t f = 0; f < kFrames; ++f) {
    const bool user_turn = (f / 1500) % 4 == 3;
    const float bleed = f >= 5 ? 0.126f * system[f - 5] : 0.0f;
    microphone[f] = bleed + (user_turn ? 0.1f * next() : 0.0005f);
  }
  EchoMeter meter;
  meter.push(tavrin::meeting::echo::SYSTEM, 0, system, 50);
  meter.push(tavrin::meeting::echo::MICROPHONE, 0, microphone, 50);
  return meter;
}

void report(benchmark::State& state) {
  state.counters["s_per_audio_min"] = benchmark::Counter(double(state.iterations()) * kMinutes,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_MiB"] = double(echo_peak_rss_kib()) / 1024;
}

void BM_BleedGateOfAnHour(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    EchoMeter meter = hour_of_levels();
    state.ResumeTiming();
    auto mask = tavrin::meeting::echo::bleed_gate(meter, 0, kMinutes * 60'000);
    benchmark::DoNotOptimize(mask);
  }
  report(state);
}
BENCHMARK(BM_BleedGateOfAnHour)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DelayEstimatesOfAnHour(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    EchoMeter meter = hour_of_levels();
    state.ResumeTiming();
    for (std::int64_t first = 0; first + 150 <= static_cast<std::int64_t>(kFrames); first += 150) {
      auto estimate = meter.estimate_delay(first, first + 150);
      benchmark::DoNotOptimize(estimate);
    }
  }
  report(state);
}
BENCHMARK(BM_DelayEstimatesOfAnHour)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LevelsOfAMinuteAt16kHz(benchmark::State& state) {
  std::vector<float> chunk(1600);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
  for (auto _ : state) {
    EchoMeter meter;
    for (std::uint64_t t = 0; t < 60'000; t += 100) meter.push(tavrin::meeting::echo::MICROPHONE, t, chunk, 16000);
    benchmark::DoNotOptimize(meter);
  }
  state.counters["s_per_audio_min"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LevelsOfAMinuteAt16kHz)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
