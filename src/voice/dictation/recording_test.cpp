#include "dictation/recording.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tavrin::dictation {
namespace {

std::vector<float> tone(std::size_t samples, float amplitude) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = amplitude * float(std::sin(2 * std::numbers::pi * 300 * double(i) / 16000));
  return out;
}

TEST(DictationRecording, LevelTrackerFollowsTheNoiseFloor) {
  Recording recording(kRecordingRate);
  recording.push(tone(kFrameSamples * 10, 0.001F));  // quiet room
  recording.push(tone(kFrameSamples * 10, 0.3F));    // speech
  EXPECT_FALSE(recording.voiced(0));  // the first frame only sets the floor
  EXPECT_FALSE(recording.voiced(5));
  EXPECT_TRUE(recording.voiced(12));
  // A constant level is no speech, however loud.
  Recording flat(kRecordingRate);
  flat.push(std::vector<float>(kFrameSamples * 5, 0.5F));
  for (std::size_t f = 0; f < 5; ++f) EXPECT_FALSE(flat.voiced(f));
}

TEST(DictationRecording, KeepsTheLast150Flags) {
  Recording recording(kRecordingRate);
  recording.push(tone(kFrameSamples * 151, 0.3F));
  EXPECT_EQ(recording.history_first(), 1U);
  EXPECT_EQ(recording.history_end(), 151U);
}

TEST(DictationRecording, ResamplesToExactCounts) {
  Recording recording(48000);
  for (int i = 0; i < 100; ++i) recording.push(std::vector<float>(480, 0.0F));
  EXPECT_EQ(recording.finish(SIZE_MAX).size(), 16000U);
  Recording trimmed(48000);
  trimmed.push(std::vector<float>(48000, 0.0F));
  EXPECT_EQ(trimmed.finish(16000 - 1600).size(), 14400U);
}

}  // namespace
}  // namespace tavrin::dictation
