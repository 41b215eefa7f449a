// FLAC encoding of ten minutes of 16 kHz speech for upload, next to the flac program at the same
// settings (the library's default level 5, no padding, no seek table) on the same WAV file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_blocking.hpp"
#include "support/temp_dir.hpp"
#include "tavrin/flac.hpp"
#include "transcription/speech_clips_test.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kSamples = 10 * 60 * 16000;

const char* const kText =
    "The meeting starts at nine. We will look at the budget for the next quarter, then at the "
    "schedule for the release, and finally at the questions that came up last week. Please send "
    "your notes before Friday so that everyone can read them in time.";

struct Audio {
  support::TempDir dir;
  std::vector<float> samples;
  fs::path wav;
  std::string problem;  // why there is no audio
};

void write_wav(const fs::path& path, const std::vector<float>& samples) {
  auto le = [](std::ofstream& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  std::ofstream out(path, std::ios::binary);
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  out << "RIFF";
  le(out, data + 36, 4);
  out << "WAVEfmt ";
  le(out, 16, 4), le(out, 1, 2), le(out, 1, 2), le(out, 16000, 4), le(out, 32000, 4), le(out, 2, 2), le(out, 16, 2);
  out << "data";
  le(out, data, 4);
  for (float s : samples) le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(s * 32767.0f)), 2);
}

// Ten minutes of espeak-ng speech in three voices.
void make_audio(Audio& a) {
  namespace speech = tavrin::transcription::testing;
  if (!speech::have_speech_tools()) {
    a.problem = "espeak-ng or sox is not installed; scripts/setup installs them";
    return;
  }
  std::vector<float> voices;
  for (const char* voice : {"en-us", "en-gb", "en-us+f3"}) {
    auto spoken = speech::speak(a.dir.path(), voice, voice, 160, kText);
    if (!spoken) {
      a.problem = "espeak-ng could not speak";
      return;
    }
    voices.insert(voices.end(), spoken->begin(), spoken->end());
  }
  while (a.samples.size() < kSamples) a.samples.insert(a.samples.end(), voices.begin(), voices.end());
  a.samples.resize(kSamples);
  a.wav = a.dir / "speech.wav";
  write_wav(a.wav, a.samples);
}

// Made once for every benchmark of the program.
Audio& audio() {
  static Audio made;
  static const bool done = (make_audio(made), true);
  (void)done;
  return made;
}

// Times `encode` (which gives an EncodedUpload) over the ten minutes.
template <class Encode>
void encode_each(benchmark::State& state, Encode encode) {
  Audio& a = audio();
  if (!a.problem.empty()) return state.SkipWithError(a.problem.c_str());
  std::uint64_t size = 0;
  for (auto _ : state) {
    auto upload = encode(a);
    if (!upload) return state.SkipWithError(upload.error().alternate().c_str());
    size = upload->size();
  }
  state.counters["flac_bytes"] = static_cast<double>(size);
  state.counters["audio_x_realtime"] =
      benchmark::Counter(600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EncodeUploadFromWav(benchmark::State& state) {
  encode_each(state, [](const Audio& a) {
    const int fd = ::open(a.wav.c_str(), O_RDONLY | O_CLOEXEC);
    auto upload = tavrin::tavrin::flac::encode_upload(tavrin::tavrin::flac::fd_reader(fd), kSamples);
    ::close(fd);
    return upload;
  });
}
BENCHMARK(BM_EncodeUploadFromWav)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_EncodeSamples(benchmark::State& state) {
  encode_each(state, [](const Audio& a) { return tavrin::tavrin::flac::encode_samples(a.samples); });
}
BENCHMARK(BM_EncodeSamples)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_FlacProgram(benchmark::State& state) {
  Audio& a = audio();
  if (!a.problem.empty()) return state.SkipWithError(a.problem.c_str());
  if (::access("/usr/bin/flac", X_OK) != 0) {
    return state.SkipWithError("the flac program is not installed; scripts/setup installs it");
  }
  const fs::path out = a.dir / "program.flac";
  for (auto _ : state) {
    const int status = bench::run_blocking({"/usr/bin/flac", "-5", "--no-padding", "--no-seektable",
                                            "-s", "-f", "-o", out.string(), a.wav.string()});
    if (status != 0) return state.SkipWithError("flac failed");
  }
  state.counters["flac_bytes"] = static_cast<double>(fs::file_size(out));
  state.counters["audio_x_realtime"] =
      benchmark::Counter(600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FlacProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
