#include "dictation/captured_audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "base/log.hpp"

namespace tavrin::dictation {
namespace {

using transcription::silero::SpeechSegment;

std::vector<float> tone(std::size_t samples, double dbfs) {
  const double amplitude = std::pow(10.0, dbfs / 20) * std::numbers::sqrt2;
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = float(amplitude * std::sin(2 * std::numbers::pi * 440 * double(i) / 16000));
  return out;
}

CapturedAudio captured(std::vector<float> samples, std::size_t tail = 0) {
  CapturedAudio audio;
  audio.sample_rate = 48000;
  audio.samples = std::move(samples);
  audio.tail_samples = tail;
  return audio;
}

const SpeechDetect kSpeech = [](std::span<const float>) { return std::vector<SpeechSegment>{{0, 100}}; };
const SpeechDetect kNoSpeech = [](std::span<const float>) { return std::vector<SpeechSegment>{}; };
const SpeechDetect kUnavailable = [](std::span<const float>) { return std::optional<std::vector<SpeechSegment>>(); };

TEST(DictationSpeechGate, ZerosAreNearSilentWithTheirMeasurements) {
  base::log::Capture log;
  auto audio = captured(std::vector<float>(16000, 0.0F));
  audio.pre_press_samples = 7200;
  EXPECT_TRUE(should_discard(audio, kSpeech));
  const auto events = log.find("discarded near-silent dictation without transcribing it");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].target, "tavrin::dictation");
  EXPECT_EQ(std::stod(*events[0].field("level_dbfs")), -120.0);
  EXPECT_EQ(std::stod(*events[0].field("zero_fraction")), 1.0);
  EXPECT_EQ(std::stod(*events[0].field("peak")), 0.0);
  EXPECT_EQ(*events[0].field("audio_ms"), "1000");
  EXPECT_EQ(*events[0].field("pre_press_ms"), "450");
}

TEST(DictationSpeechGate, Decisions) {
  struct Case {
    const char* name;
    CapturedAudio audio;
    const SpeechDetect* detect;
    bool discard;
  };
  std::vector<float> loud_tail(16000, 0.0F);
  for (std::size_t i = 12000; i < 16000; ++i) loud_tail[i] = (i % 2) ? 0.5F : -0.5F;
  std::vector<float> with_nan = tone(16000, -20);
  with_nan[100] = std::numeric_limits<float>::quiet_NaN();
  Case cases[] = {
      {"speech is kept", captured(tone(16000, -20)), &kSpeech, false},
      {"no speech heard is discarded", captured(tone(16000, -20)), &kNoSpeech, true},
      {"detector unavailable keeps it", captured(tone(16000, -40)), &kUnavailable, false},
      {"exactly -50 dBFS goes to the detector", captured(tone(16000, -50)), &kSpeech, false},
      {"below -50 dBFS is near-silent", captured(tone(16000, -52)), &kSpeech, true},
      {"a loud tail alone is near-silent", captured(std::move(loud_tail), 4000), &kSpeech, true},
      {"a NaN sample does not poison the level", captured(std::move(with_nan)), &kSpeech, false},
      {"no samples", captured({}), &kSpeech, true},
  };
  for (auto& c : cases) EXPECT_EQ(should_discard(c.audio, *c.detect), c.discard) << c.name;
}

TEST(DictationSpeechGate, SpeechlessLogLine) {
  base::log::Capture log;
  EXPECT_TRUE(should_discard(captured(tone(8000, -20)), kNoSpeech));
  const auto events = log.find("discarded dictation without detected speech");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(*events[0].field("speech_threshold"), "0.4");
  EXPECT_EQ(*events[0].field("audio_ms"), "500");
}

}  // namespace
}  // namespace tavrin::dictation
