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
#include "dictation/audio_fixture_test.hpp"

namespace tavrin::dictation::audio {
namespace {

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
