// The capture's microphone track over 20 minutes of 48 kHz speech: the WAV read in the
// microphone's 10 ms buffers, each through the sink's track (gap checks, the conversion to
// 16 kHz, the length limit) and the finish, next to `sox in.wav -r 16000 out.wav` run as a
// process on the same file.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/wav.hpp"
#include "capture_host/sink/sink.hpp"
#include "recognition/capture/host_microphone.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace sink = tavrin::capture_host::sink;

constexpr std::uint64_t kMs = 1'000'000;

// Spoken words repeated to 20 minutes at 48 kHz, made once; a modulated tone where espeak-ng is
// missing.
const fs::path& speech_file() {
  static support::TempDir dir;
  static const fs::path path = [] {
    const auto said = dir / "said.wav", out = dir / "speech.wav";
    const std::string quoted_said = "'" + said.string() + "'", quoted_out = "'" + out.string() + "'";
    const bool spoken =
        std::system(("espeak-ng -w " + quoted_said + " 'this is a capture with narration about the screen' 2>/dev/null").c_str()) == 0 &&
        std::system(("sox " + quoted_said + " -r 48000 -c 1 -b 16 " + quoted_out + " repeat 500 trim 0 1200 2>/dev/null").c_str()) == 0;
    if (!spoken)
      (void)std::system(("sox -n -r 48000 -c 1 -b 16 " + quoted_out + " synth 1200 sine 180 tremolo 4 60").c_str());
    return out;
  }();
  return path;
}

void BM_CaptureTrack(benchmark::State& state) {
  const auto make_resampler = tavrin::recognition::capture::with_microphone({}).make_resampler;
  std::size_t kept = 0;
  for (auto _ : state) {
    auto wav = base::wav::Reader::open(speech_file());
    if (!wav) {
      state.SkipWithError("could not read the speech file");
      return;
    }
    sink::MicrophoneTrack track;
    track.capacity = 19'200'000;  // 20 minutes at 16 kHz
    track.start_ns = 1'000 * kMs;
    track.make_resampler = make_resampler;
    std::vector<float> block(480);
    std::uint64_t end = track.start_ns;
    while (true) {
      auto got = wav->read(std::span<float>(block));
      if (!got || *got == 0) break;
      end += *got * 1'000'000'000ULL / 48'000;
      sink::push_capture_audio(track, std::span<const float>(block.data(), *got), 48'000, end);
    }
    auto audio = sink::finish_recorded_audio(track, end, sink::LastAudio{std::nullopt, track.last_end_ns});
    kept = audio.samples().size();
    benchmark::DoNotOptimize(audio.samples().data());
  }
  state.counters["samples_16k"] = double(kept);
}
BENCHMARK(BM_CaptureTrack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SoxTo16k(benchmark::State& state) {
  const auto out = speech_file().parent_path() / "sox16k.wav";
  const std::string command = "sox '" + speech_file().string() + "' -r 16000 '" + out.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sox failed");
      return;
    }
  }
}
BENCHMARK(BM_SoxTo16k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
