// The speech detector over a minute of 16 kHz audio on one core: time per second of audio (the
// real-time factor) and the peak resident memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <random>
#include <vector>

#include "transcription/silero/silero.hpp"

namespace {

using tavrin::transcription::silero::Silero;

// Voiced bursts (a harmonic tone with a moving pitch) between stretches of quiet noise.
std::vector<float> minute_of_audio() {
  std::vector<float> samples(60 * 16000);
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0, 0.003f);
  double phase = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    bool voiced = (i / 12000) % 3 != 2;
    double pitch = 110 + 30 * std::sin(double(i) / 16000 * 3);
    phase += 2 * 3.141592653589793 * pitch / 16000;
    double v = 0;
    if (voiced) {
      for (int h = 1; h <= 12; ++h) v += 0.08 / h * std::sin(h * phase);
    }
    samples[i] = static_cast<float>(v) + noise(rng);
  }
  return samples;
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_SpeechSegmentsOfOneMinute(benchmark::State& state) {
  auto model = Silero::load();
  if (!model) {
    state.SkipWithError(model.error().alternate().c_str());
    return;
  }
  const auto audio = minute_of_audio();
  std::size_t segments = 0;
  for (auto _ : state) {
    auto found = model->speech_segments(audio, 160, 0.4);
    if (!found) {
      state.SkipWithError(found.error().alternate().c_str());
      return;
    }
    segments = found->size();
    benchmark::DoNotOptimize(found);
  }
  const double audio_seconds = double(audio.size()) / 16000;
  state.counters["segments"] = double(segments);
  // Seconds of computing per second of audio, and how many times faster than real time.
  state.counters["s_per_audio_s"] =
      benchmark::Counter(double(state.iterations()) * audio_seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * audio_seconds, benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = double(peak_rss_kib()) / 1024;
}
BENCHMARK(BM_SpeechSegmentsOfOneMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamOf512SampleChunks(benchmark::State& state) {
  auto model = Silero::load();
  if (!model) {
    state.SkipWithError(model.error().alternate().c_str());
    return;
  }
  const auto audio = minute_of_audio();
  for (auto _ : state) {
    auto stream = model->stream();
    for (std::size_t at = 0; at + 512 <= audio.size(); at += 512) {
      auto p = stream->push(std::span(audio).subspan(at, 512));
      benchmark::DoNotOptimize(p);
    }
  }
  state.counters["x_realtime"] =
      benchmark::Counter(double(state.iterations()) * double(audio.size()) / 16000, benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = double(peak_rss_kib()) / 1024;
}
BENCHMARK(BM_StreamOf512SampleChunks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
