#include "meeting/stream/vad.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "base/log.hpp"
#include "meeting/echo/echo.hpp"
#include "transcription/pcm.hpp"

namespace tavrin::meeting::stream::vad {
namespace {

// A detector that answers the probabilities it is given, six per chunk, or fails on demand.
class ScriptedDetector final : public Detector {
 public:
  std::deque<float> answers;
  bool fail = false;
  int resets = 0;
  base::Result<std::vector<float>> push(std::span<const float> samples) override {
    if (fail) return std::unexpected(base::Report("model run failed"));
    std::vector<float> out;
    for (std::size_t i = 0; i + WINDOW_SAMPLES <= samples.size() && !answers.empty() && out.size() < 6;
         i += WINDOW_SAMPLES) {
      out.push_back(answers.front());
      answers.pop_front();
    }
    return out;
  }
  void reset() override { ++resets; }
};

std::vector<float> vad_chunk_of(float value) { return std::vector<float>(CHUNK_SAMPLES, value); }

Gate scripted_gate(ScriptedDetector*& detector) {
  Gate gate;
  auto owned = std::make_unique<ScriptedDetector>();
  detector = owned.get();
  gate.detector = std::move(owned);
  return gate;
}

TEST(SpeechGatePcm, ClampsRoundsAndZeroesNaN) {
  const std::vector<float> samples{0.0f, 1.0f, -1.0f, 2.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                                   0.5f, -0.5f};
  const Pcm pcm = transcription::to_pcm16(samples);
  ASSERT_EQ(pcm.size(), samples.size() * 2);
  const auto at = [&](std::size_t i) { return static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)); };
  EXPECT_EQ(at(0), 0);
  EXPECT_EQ(at(1), 32767);
  EXPECT_EQ(at(2), -32767);
  EXPECT_EQ(at(3), 32767);
  EXPECT_EQ(at(4), -32767);
  EXPECT_EQ(at(5), 0);
  EXPECT_EQ(at(6), 16384);  // 16383.5: halves round away from zero
  EXPECT_EQ(at(7), -16384);
  EXPECT_EQ(transcription::to_pcm16(vad_chunk_of(0.1f)).size(), CHUNK_BYTES);
}

TEST(SpeechGateLevel, SixWindowsAtMinusFiftyDecibels) {
  std::vector<float> chunk(CHUNK_SAMPLES, 0.0f);
  // Window 0 loud, window 1 just under the gate, the unjudged tail loud.
  for (std::size_t i = 0; i < 512; ++i) chunk[i] = 0.01f;
  for (std::size_t i = 512; i < 1024; ++i) chunk[i] = 0.003f;
  for (std::size_t i = 3072; i < CHUNK_SAMPLES; ++i) chunk[i] = 0.5f;
  EXPECT_EQ(level_probabilities(chunk), (std::vector<float>{1, 0, 0, 0, 0, 0}));
}

TEST(SpeechGateHysteresis, StartRunRestartsAfterAQuietWindow) {
  ScriptedDetector* detector = nullptr;
  Gate gate = scripted_gate(detector);
  detector->answers = {0.5f, 0.3f, 0.5f, 0.5f, 0.1f, 0.1f};
  std::vector<Pcm> out;
  gate.chunk(vad_chunk_of(0.1f), false, out);
  EXPECT_FALSE(gate.in_speech);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(gate.frames_skipped_vad, 1u);
}

TEST(SpeechGateHysteresis, FortySevenQuietWindowsEndSpeech) {
  ScriptedDetector* detector = nullptr;
  Gate gate = scripted_gate(detector);
  detector->answers = {0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f};
  for (int i = 0; i < 46; ++i) detector->answers.push_back(0.1f);
  detector->answers.push_back(0.3f);  // between the thresholds: no change
  detector->answers.push_back(0.1f);
  std::vector<Pcm> out;
  gate.chunk(vad_chunk_of(0.1f), false, out);
  ASSERT_TRUE(gate.in_speech);
  for (int i = 0; i < 7; ++i) gate.chunk(vad_chunk_of(0.1f), false, out);  // 42 windows
  EXPECT_TRUE(gate.in_speech);
  EXPECT_EQ(gate.silence_ms, 42u * 32);
  gate.chunk(vad_chunk_of(0.1f), false, out);  // 4 quiet, 0.3, the 47th quiet
  EXPECT_FALSE(gate.in_speech);
  EXPECT_EQ(out.size(), 9u) << "the chunk in which speech ended is still sent";
}

TEST(SpeechGateRouting, PreRollHoldsTheTwoChunksBeforeSpeech) {
  Gate gate;  // level gate
  std::vector<Pcm> out;
  for (int i = 1; i <= 5; ++i) gate.chunk(vad_chunk_of(0.0001f * static_cast<float>(i)), false, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(gate.frames_skipped_vad, 5u);
  ASSERT_EQ(gate.pre_roll.size(), 2u);
  gate.chunk(vad_chunk_of(0.2f), false, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], transcription::to_pcm16(vad_chunk_of(0.0004f)));
  EXPECT_EQ(out[1], transcription::to_pcm16(vad_chunk_of(0.0005f)));
  EXPECT_EQ(out[2], transcription::to_pcm16(vad_chunk_of(0.2f)));
  EXPECT_TRUE(gate.pre_roll.empty());
  EXPECT_TRUE(gate.in_speech);
}

TEST(SpeechGateDetector, AFailureWarnsOnceAndTheLevelGateJudgesTheSameChunk) {
  base::log::Capture logs("tavrin=warn");
  ScriptedDetector* detector = nullptr;
  Gate gate = scripted_gate(detector);
  detector->fail = true;
  std::vector<Pcm> out;
  gate.chunk(vad_chunk_of(0.2f), false, out);
  EXPECT_EQ(gate.detector, nullptr);
  EXPECT_TRUE(gate.in_speech);
  EXPECT_EQ(out.size(), 1u);
  gate.chunk(vad_chunk_of(0.2f), false, out);
  const auto warnings = logs.find("streaming Silero VAD failed; falling back to level gate");
  ASSERT_EQ(warnings.size(), 1u);
}

TEST(SpeechGateEcho, EchoInSpeechSendsZerosAndCountsSilence) {
  Gate gate;
  std::vector<Pcm> out;
  gate.chunk(vad_chunk_of(0.2f), false, out);
  ASSERT_TRUE(gate.in_speech);
  gate.chunk(vad_chunk_of(0.2f), true, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], Pcm(CHUNK_BYTES, 0));
  EXPECT_EQ(gate.silence_ms, 192u);
  EXPECT_EQ(gate.frames_skipped_echo, 1u);
  // Not in speech, echo empties the pre-roll.
  Gate quiet;
  quiet.chunk(vad_chunk_of(0.0f), false, out);
  quiet.chunk(vad_chunk_of(0.0f), true, out);
  EXPECT_TRUE(quiet.pre_roll.empty());
  EXPECT_EQ(quiet.frames_skipped_vad, 2u);
  EXPECT_EQ(quiet.frames_skipped_echo, 1u);
}

TEST(SpeechGateReset, KeepsSpeechButClearsTheRunAndPreRoll) {
  ScriptedDetector* detector = nullptr;
  Gate gate = scripted_gate(detector);
  gate.in_speech = true;
  gate.start_run = 2;
  gate.silence_ms = 500;
  gate.pre_roll.push_back(Pcm(4, 1));
  gate.reset();
  EXPECT_TRUE(gate.in_speech);
  EXPECT_EQ(gate.start_run, 0u);
  EXPECT_EQ(gate.silence_ms, 0u);
  EXPECT_TRUE(gate.pre_roll.empty());
  EXPECT_EQ(detector->resets, 1);
}

// Loudspeaker sound on the system track and the same, 10 dB quieter and two frames later, on
// the microphone: echo. The same with the user speaking loudly over it: not echo.
TEST(SpeechGateEcho, LoudspeakerSoundAloneIsEchoAndSpeechOverItIsNot) {
  const auto run = [](bool speak) {
    echo::EchoMeter meter;
    std::uint32_t state = 7;
    std::vector<float> system(16000 * 12), microphone(16000 * 12, 0.0f);
    float amplitude = 0.2f;
    for (std::size_t i = 0; i < system.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      if (i % 1600 == 0) amplitude = 0.05f + 0.3f * static_cast<float>(state >> 24) / 256.0f;
      system[i] = amplitude * (static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f);
    }
    for (std::size_t i = 640; i < microphone.size(); ++i) microphone[i] = 0.316f * system[i - 640];
    if (speak)
      for (std::size_t i = 16000 * 11; i < microphone.size(); ++i) microphone[i] += 0.4f * ((i / 7) % 2 ? 1.f : -1.f);
    meter.push(echo::SYSTEM, 0, system, 16000);
    meter.push(echo::MICROPHONE, 0, microphone, 16000);
    return echo_chunk(meter, 11200, 11400);
  };
  EXPECT_TRUE(run(false));
  EXPECT_FALSE(run(true));
  echo::EchoMeter empty;
  EXPECT_FALSE(echo_chunk(empty, 0, 200));
}

}  // namespace
}  // namespace tavrin::meeting::stream::vad
