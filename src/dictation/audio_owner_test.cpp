#include "dictation/audio_owner.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "audio/fixture.hpp"
#include "audio/instant.hpp"
#include "base/log.hpp"
#include "support/temp_dir.hpp"
#include "transcription/speech_clips_test.hpp"

namespace tavrin::dictation::audio {
namespace {

using namespace std::chrono_literals;
namespace mic = ::tavrin::audio;
constexpr std::uint64_t kMs = 1'000'000;

void write_wav(const std::filesystem::path& path, int rate, const std::vector<float>& samples) {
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
std::vector<float> speech_48k(const std::filesystem::path& dir) {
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

std::unique_ptr<AudioOwner> owner_on(const std::filesystem::path& fixture, std::string behaviour = "do_nothing") {
  OwnerOptions options;
  options.recording_audio_behavior = std::move(behaviour);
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

void sleep_until_host(std::uint64_t at_ns) {
  const std::uint64_t now = mic::instant::host_now_ns();
  if (at_ns > now) std::this_thread::sleep_for(std::chrono::nanoseconds(at_ns - now));
}

// One held dictation: begin at T, held at T + 0.3 s, released at T + `release_ms`.
std::optional<CapturedAudio> dictate(AudioOwner& owner, std::uint64_t release_ms) {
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

TEST(DictationAudioOwner, HeldDictationFromA48kFixture) {
  support::TempDir dir;
  write_wav(dir.path() / "speech.wav", 48000, speech_48k(dir.path()));
  auto owner = owner_on(dir.path() / "speech.wav");
  auto audio = dictate(*owner, 2000);
  ASSERT_TRUE(audio.has_value());
  EXPECT_EQ(audio->sample_rate, 48000U);
  EXPECT_GE(audio->samples.size(), 42000U);
  EXPECT_LE(audio->samples.size(), 49000U);
  EXPECT_NEAR(double(audio->pre_press_samples), 7200.0, 480.0);
  EXPECT_GE(audio->tail_samples, 3200U);
  EXPECT_LE(audio->tail_samples, 9600U);
  EXPECT_FALSE(should_discard(*audio));
  EXPECT_EQ(owner->shared().sample_rate.load(), 48000U);
  EXPECT_EQ(owner->device_name(), mic::fixture::kDeviceName);
  // A detector that never hears speech discards the same audio.
  base::log::Capture log;
  EXPECT_TRUE(should_discard(*audio, [](std::span<const float>) {
    return std::optional(std::vector<transcription::silero::SpeechSegment>{});
  }));
  EXPECT_EQ(log.find("discarded dictation without detected speech").size(), 1U);
  // The controller's audio came through too.
  auto chunks = owner->take_chunks(50ms);
  ASSERT_TRUE(chunks.has_value());
  EXPECT_FALSE(chunks->empty());
}

TEST(DictationAudioOwner, DigitalSilenceIsDiscardedAndReopensTheMicrophone) {
  support::TempDir dir;
  write_wav(dir.path() / "zeros.wav", 48000, std::vector<float>(48000, 0.0F));
  auto owner = owner_on(dir.path() / "zeros.wav");
  base::log::Capture log;
  auto audio = dictate(*owner, 1000);
  ASSERT_TRUE(audio.has_value());
  EXPECT_EQ(log.find("dictation audio was digital silence; reopening the microphone").size(), 1U);
  EXPECT_TRUE(should_discard(*audio));
  const auto lines = log.find("discarded near-silent dictation without transcribing it");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(std::stod(*lines[0].field("level_dbfs")), -120.0);
  EXPECT_EQ(std::stod(*lines[0].field("zero_fraction")), 1.0);
  EXPECT_EQ(*lines[0].field("device"), mic::fixture::kDeviceName);
}

TEST(DictationAudioOwner, UnconfirmedShortPressGivesNoAudio) {
  support::TempDir dir;
  write_wav(dir.path() / "speech.wav", 48000, speech_48k(dir.path()));
  auto owner = owner_on(dir.path() / "speech.wav");
  std::this_thread::sleep_for(300ms);
  const std::uint64_t t = mic::instant::host_now_ns();
  ASSERT_EQ(owner->begin(t), true);
  EXPECT_TRUE(owner->shared().busy.load());
  sleep_until_host(t + 250 * kMs);
  auto finished = owner->finish(t + 250 * kMs, 200ms);
  ASSERT_TRUE(finished.has_value());
  EXPECT_FALSE(finished->has_value());
  EXPECT_FALSE(owner->shared().busy.load());
}

TEST(DictationAudioOwner, StoppedOwnerReportsIt) {
  support::TempDir dir;
  write_wav(dir.path() / "speech.wav", 48000, std::vector<float>(4800, 0.1F));
  auto owner = owner_on(dir.path() / "speech.wav");
  EXPECT_TRUE(owner->cancel().has_value());
  EXPECT_EQ(owner->begin_programmatic(mic::instant::host_now_ns()).has_value(), true);
  auto finished = owner->finish(mic::instant::host_now_ns(), 0ms);
  ASSERT_TRUE(finished.has_value());
}

}  // namespace
}  // namespace tavrin::dictation::audio
