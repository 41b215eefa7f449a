#pragma once
// What the dictation tests share: fixture WAV files, 48 kHz speech made by espeak-ng and sox,
// an audio owner reading a fixture, and one held dictation on the host clock.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <thread>

#include "audio/fixture.hpp"
#include "audio/instant.hpp"
#include "dictation/audio/audio_owner.hpp"
#include "transcription/speech_clips_test.hpp"

namespace tavrin::dictation::audio {

using namespace std::chrono_literals;
namespace mic = ::tavrin::audio;
inline constexpr std::uint64_t kMs = 1'000'000;

inline void write_wav(const std::filesystem::path& path, int rate, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_write_float(file, samples.data(), sf_count_t(samples.size()));
  sf_close(file);
}

// Speech at 48 kHz: espeak-ng resampled by sox when both are there, else a voiced-like tone
// with a syllable rhythm.
inline std::vector<float> speech_48k(const std::filesystem::path& dir) {
  using transcription::testing::run_program;
  const auto wav = dir / "said.wav", wide = dir / "said48.wav";
  if (transcription::testing::have_speech_tools() &&
      run_program({transcription::testing::kEspeak, "-w", wav.string(),
                   "hello world this is a dictation test and it keeps on talking for a while"}) &&
      run_program({"/usr/bin/sox", wav.string(), "-r", "48000", "-c", "1", wide.string()})) {
    SF_INFO info{};
    SNDFILE* file = sf_open(wide.c_str(), SFM_READ, &info);
    std::vector<float> out(std::size_t(info.frames));
    sf_read_float(file, out.data(), info.frames);
    sf_close(file);
    return out;
  }
  std::vector<float> out(48000 * 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / 48000;
    out[i] = float(0.3 * std::sin(2 * std::numbers::pi * 180 * t) * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t)));
  }
  return out;
}

inline std::unique_ptr<AudioOwner> owner_on(const std::filesystem::path& fixture,
                                            mic::recording_environment::Behaviour behaviour =
                                                mic::recording_environment::Behaviour::do_nothing) {
  OwnerOptions options;
  options.recording_audio_behavior = [behaviour] { return behaviour; };
  options.track_language = false;  // the language watch would fetch its model
  options.seams.opener = std::make_shared<const mic::DictationMicrophone::Opener>(
      [fixture](const mic::MicrophoneRequest&) -> mic::OpenOutcome {
        auto stream = mic::fixture::open_fixture(fixture);
        if (!stream) return mic::OpenFailed{stream.error()};
        return mic::Opened{std::move(*stream)};
      });
  auto owner = AudioOwner::start(std::move(options));
  EXPECT_TRUE(owner.has_value());
  return std::move(*owner);
}

inline void sleep_until_host(std::uint64_t at_ns) {
  const std::uint64_t now = mic::instant::host_now_ns();
  if (at_ns > now) std::this_thread::sleep_for(std::chrono::nanoseconds(at_ns - now));
}

// One held dictation: begin at T, held at T + 0.3 s, released at T + `release_ms`.
inline std::optional<CapturedAudio> dictate(AudioOwner& owner, std::uint64_t release_ms) {
  std::this_thread::sleep_for(600ms);  // the pre-roll fills
  const std::uint64_t t = mic::instant::host_now_ns();
  EXPECT_EQ(owner.begin(t), true);
  sleep_until_host(t + 300 * kMs);
  EXPECT_TRUE(owner.mark_held(t + 300 * kMs).has_value());
  sleep_until_host(t + release_ms * kMs);
  auto finished = owner.finish(t + release_ms * kMs, 200ms);
  EXPECT_TRUE(finished.has_value());
  return finished ? std::move(*finished) : std::nullopt;
}

// A 16 kHz stream whose buffers, host times and failure the test sends by hand. It opens
// `opens` times; each open after the first starts a fresh stream that the sends then reach.
struct ScriptedStream {
  struct Line {
    std::mutex mutex;
    std::optional<base::Sender<mic::MicrophoneChunk>> chunks;
    std::optional<base::Sender<std::string>> failures;
    mic::MicrophoneStreamPtr first;  // made before the owner, so that early sends wait in it
    int opens_left = 1;
    int opened = 0;
  };
  std::shared_ptr<Line> line = std::make_shared<Line>();
  int opens = 1;

  static mic::MicrophoneStreamPtr make_stream(Line& line) {
    auto [chunk_tx, chunk_rx] = base::unbounded_channel<mic::MicrophoneChunk>();
    auto [fail_tx, fail_rx] = base::unbounded_channel<std::string>();
    line.chunks.emplace(std::move(chunk_tx));
    line.failures.emplace(std::move(fail_tx));
    return std::make_unique<mic::MicrophoneStream>(std::move(chunk_rx), std::move(fail_rx), "Scripted", nullptr, 0, 16000,
                                                   false, 0);
  }

  // Without a behaviour of their own, the scripted takes start without pre-roll ("mute").
  std::unique_ptr<AudioOwner> owner(OwnerOptions options = {}) {
    if (!options.recording_audio_behavior)
      options.recording_audio_behavior = [] { return mic::recording_environment::Behaviour::mute; };
    {
      std::lock_guard lock(line->mutex);
      line->opens_left = opens;
      line->first = make_stream(*line);
    }
    options.track_language = false;  // the language watch would fetch its model
    options.seams.opener = std::make_shared<const mic::DictationMicrophone::Opener>(
        [line = line](const mic::MicrophoneRequest&) -> mic::OpenOutcome {
          std::lock_guard lock(line->mutex);
          if (line->opens_left == 0) return mic::OpenFailed{base::Report("no more opens")};
          --line->opens_left;
          ++line->opened;
          if (line->first) return mic::Opened{std::move(line->first)};
          return mic::Opened{make_stream(*line)};
        });
    return std::move(*AudioOwner::start(std::move(options)));
  }
  int opened() {
    std::lock_guard lock(line->mutex);
    return line->opened;
  }
  // `arrived_end_ns`: the end as the chunk's arrival dates it, where `end_ns` is counted.
  void send(std::uint64_t end_ns, std::size_t samples = 160, float value = 0.2F, std::uint64_t arrived_end_ns = 0) {
    std::lock_guard lock(line->mutex);
    (void)line->chunks->send(mic::MicrophoneChunk{std::vector<float>(samples, value), end_ns, arrived_end_ns});
  }
  void fail() {
    std::lock_guard lock(line->mutex);
    (void)line->failures->send("device unplugged");
  }
};

}  // namespace tavrin::dictation::audio
