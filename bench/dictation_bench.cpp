// The local path of one 10 s dictation, without the service's own time: resampling 48 kHz
// microphone audio in 10 ms buffers, the level tracker, the speech gate with the detector, the
// WAV body of the request and the text clean-up. Target: under 1% of the audio's duration.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "dictation/captured_audio.hpp"
#include "dictation/recording.hpp"
#include "dictation/text_processing.hpp"
#include "labs/labs.hpp"
#include "tavrin/speech/speech.hpp"
#include "transcription/speech_detector.hpp"

namespace {

using namespace tavrin;

std::vector<float> microphone_audio() {
  std::vector<float> out(48000 * 10);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / 48000;
    out[i] = float(0.3 * std::sin(2 * std::numbers::pi * 180 * t) * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t)));
  }
  return out;
}

void BM_DictationLocalPath(benchmark::State& state) {
  const auto input = microphone_audio();
  labs::LABS_MASK.store(1ULL | 1ULL << 9 | 1ULL << 10 | 1ULL << 13);
  const auto replacements = dictation::text_replacements::compile({{"basically", ""}, {"btw", "by the way"}});
  transcription::speech_detector::shared().initialise();
  for (auto _ : state) {
    dictation::Recording recording(48000);
    for (std::size_t at = 0; at < input.size(); at += 480) recording.push(std::span(input).subspan(at, 480));
    dictation::CapturedAudio audio;
    audio.sample_rate = 48000;
    audio.samples = recording.finish(SIZE_MAX);
    audio.tail_samples = 3200;
    benchmark::DoNotOptimize(dictation::should_discard(audio));
    benchmark::DoNotOptimize(::tavrin::tavrin::speech::wav_file(audio.samples));
    benchmark::DoNotOptimize(dictation::post_process(
        replacements, "Um, basically we agree new line hashtag launch day comma btw see you at three koma five"));
  }
  state.counters["audio_s"] = 10;
}
BENCHMARK(BM_DictationLocalPath)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
