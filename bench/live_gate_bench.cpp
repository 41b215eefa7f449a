// The live preview's speech gate over an hour of two-track meeting audio: both tracks cut into
// 200 ms chunks and judged (the level gate, as when the speech detector is not available), the
// microphone's chunks tested for loudspeaker echo first. Time per minute of audio, and the
// share of chunks sent against the whole audio: the gate is what keeps silence free.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "meeting/echo/echo.hpp"
#include "meeting/stream/vad.hpp"

namespace {

namespace vad = tavrin::meeting::stream::vad;
using tavrin::meeting::echo::EchoMeter;

constexpr std::size_t kMinutes = 60;
constexpr std::size_t kMinuteSamples = 60 * 16000;

// One minute of a track: noise bursts of 100 to 400 ms in the turns where this side talks, near
// silence elsewhere. The hour repeats it, each minute shifted by a turn.
std::vector<float> live_gate_minute(std::uint32_t seed, bool first_half) {
  std::vector<float> out(kMinuteSamples);
  std::uint32_t state = seed;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  };
  float amplitude = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i % 1600 == 0) amplitude = next() < 0.3f ? 0.0f : 0.05f + 0.3f * next();
    const bool talks = ((i / (8 * 16000)) % 2 == 0) == first_half;  // turns of 8 s
    out[i] = talks ? amplitude * (next() - 0.5f) : 0.00005f * (next() - 0.5f);
  }
  return out;
}

void BM_LiveSpeechGateOfAnHour(benchmark::State& state) {
  const std::vector<float> system = live_gate_minute(1, true);
  const std::vector<float> microphone = live_gate_minute(2, false);
  std::uint64_t sent = 0, chunks = 0;
  for (auto _ : state) {
    vad::Gate gates[2];
    EchoMeter meter;
    std::vector<vad::Pcm> out;
    sent = 0;
    chunks = 0;
    for (std::size_t minute = 0; minute < kMinutes; ++minute) {
      for (std::size_t at = 0; at + vad::CHUNK_SAMPLES <= kMinuteSamples; at += vad::CHUNK_SAMPLES) {
        const std::uint64_t t0 = (minute * kMinuteSamples + at) / 16;
        const std::span<const float> sys(system.data() + at, vad::CHUNK_SAMPLES);
        const std::span<const float> mic(microphone.data() + at, vad::CHUNK_SAMPLES);
        meter.push(tavrin::meeting::echo::SYSTEM, t0, sys, 16000);
        meter.push(tavrin::meeting::echo::MICROPHONE, t0, mic, 16000);
        out.clear();
        gates[0].chunk(sys, false, out);
        gates[1].chunk(mic, vad::echo_chunk(meter, t0, t0 + 200), out);
        sent += out.size();
        chunks += 2;
      }
    }
    benchmark::DoNotOptimize(sent);
  }
  state.counters["s_per_audio_min"] = benchmark::Counter(double(state.iterations()) * kMinutes,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["share_sent"] = chunks ? double(sent) / double(chunks) : 0.0;
}
BENCHMARK(BM_LiveSpeechGateOfAnHour)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
