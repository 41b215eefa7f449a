#include "meeting/echo/echo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tavrin::meeting::echo {
namespace {

// Speech-like sound at 16 kHz: noise whose loudness changes every 100 to 400 ms, with pauses.
// `talks` says for each 20 ms frame whether this speaker may talk there.
std::vector<float> speech_like(std::uint32_t seed, std::size_t seconds, const std::function<bool(std::size_t)>& talks) {
  std::vector<float> out(seconds * 16000, 0.0f);
  std::uint32_t state = seed;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  };
  std::size_t at = 0;
  while (at < out.size()) {
    const auto length = static_cast<std::size_t>(1600 + next() * 4800);
    const float amplitude = next() < 0.3f ? 0.0f : 0.05f + 0.45f * next();
    for (std::size_t i = at; i < std::min(at + length, out.size()); ++i) {
      if (talks(i / 320)) out[i] = amplitude * (next() - 0.5f);
    }
    at += length;
  }
  return out;
}

// A meeting of 60 s: the other side talks except during the user's three 4 s bursts, and the
// microphone hears it 100 ms later at -18 dB under a faint noise floor, plus the user.
struct BleedMeeting {
  static bool own(std::size_t frame) {
    for (std::size_t start : {1000u, 1750u, 2500u})
      if (frame >= start && frame < start + 200) return true;
    return false;
  }
  std::vector<float> system = speech_like(7, 60, [](std::size_t f) { return !own(f); });
  std::vector<float> user = speech_like(99, 60, [](std::size_t f) { return own(f); });
  EchoMeter meter;

  BleedMeeting() {
    const float gain = std::pow(10.0f, -18.0f / 20.0f);
    std::vector<float> microphone(system.size());
    std::uint32_t state = 5;
    for (std::size_t i = 0; i < microphone.size(); ++i) {
      state = state * 1664525u + 1013904223u;
      const float hiss = 0.0005f * (static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f);
      const float bleed = i >= 1600 ? gain * system[i - 1600] : 0.0f;
      microphone[i] = bleed + user[i] + hiss;
    }
    // Fed in 100 ms chunks, as the tracks arrive.
    for (std::size_t at = 0; at < system.size(); at += 1600) {
      const auto t = at / 16;
      meter.push(SYSTEM, t, std::span(system).subspan(at, 1600), 16000);
      meter.push(MICROPHONE, t, std::span(microphone).subspan(at, 1600), 16000);
    }
  }
};

TEST(EchoGate, MarksTheBleedAndLeavesTheUsersOwnSpeech) {
  BleedMeeting meeting;
  const auto delay = meeting.meter.estimate_delay(1200, 1300);
  ASSERT_TRUE(delay.found);
  EXPECT_EQ(delay.lag, 5);
  EXPECT_GE(delay.correlation, 0.6f);

  const auto mask = bleed_gate(meeting.meter, 0, 60000);
  ASSERT_TRUE(mask);
  ASSERT_EQ(mask->size(), 3000u);
  std::size_t bleed = 0, bleed_marked = 0, own = 0, own_marked = 0;
  for (std::size_t f = 0; f < mask->size(); ++f) {
    if (BleedMeeting::own(f)) {
      ++own;
      own_marked += (*mask)[f];
    } else if (f >= 5 && meeting.meter.sys(static_cast<std::int64_t>(f) - 5) > -55) {
      ++bleed;
      bleed_marked += (*mask)[f];
    }
  }
  EXPECT_GE(static_cast<double>(bleed_marked), 0.9 * static_cast<double>(bleed)) << bleed_marked << " of " << bleed;
  EXPECT_LT(static_cast<double>(own_marked), 0.05 * static_cast<double>(own)) << own_marked << " of " << own;

  EXPECT_EQ(range_verdict(meeting.meter, 10000, 13000), EchoVerdict::echo);
  EXPECT_EQ(range_verdict(meeting.meter, 20500, 23500), EchoVerdict::speech);
}

TEST(EchoGate, ASilentSystemTrackGivesNoMask) {
  EchoMeter meter;
  const auto user = speech_like(3, 30, [](std::size_t) { return true; });
  const std::vector<float> silence(user.size(), 0.0f);
  meter.push(SYSTEM, 0, silence, 16000);
  meter.push(MICROPHONE, 0, user, 16000);
  EXPECT_FALSE(bleed_gate(meter, 0, 30000));
  EXPECT_FALSE(bleed_gate(meter, 0, 0));
  EchoMeter empty;
  EXPECT_FALSE(bleed_gate(empty, 0, 1000).has_value());
}

// Level tracks at 50 Hz hold one sample per frame, so a test writes levels directly: a sample of
// amplitude a is 20 log10(a) dB.
std::vector<float> amplitudes(const std::vector<float>& db) {
  std::vector<float> out;
  for (float level : db) out.push_back(std::pow(10.0f, level / 20.0f));
  return out;
}

// A meter whose levels are given per frame (dB), fed at 50 Hz.
EchoMeter meter_of(const std::vector<float>& sys_db, const std::vector<float>& mic_db);

// 2,000 frames of varying system sound heard by the microphone at once, 20 dB down, then the
// 500 frames of the test's own, where `system` and `microphone` say the levels.
struct GateScene {
  std::vector<float> sys_db, mic_db;
  GateScene() {
    std::uint32_t state = 21;
    for (int f = 0; f < 2500; ++f) {
      state = state * 1664525u + 1013904223u;
      const float level = -45.0f + 30.0f * static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
      sys_db.push_back(f < 2000 ? level : -100.0f);
    }
    for (float level : sys_db) mic_db.push_back(level - 20.0f);
  }
  // The mask of frames 2000 to 2099.
  std::vector<bool> mask() {
    auto meter = meter_of(sys_db, mic_db);
    auto got = bleed_gate(meter, 40000, 2000);
    EXPECT_TRUE(got);
    EXPECT_EQ(meter.cached(4).value_or(DelayEstimate{}).lag, 0);
    return got.value_or(std::vector<bool>());
  }
};

TEST(EchoGate, RunsAreBridgedUpToSixtyFramesAndOwnBurstsAreCleared) {
  for (const int second : {2069, 2070}) {
    SCOPED_TRACE(second);
    // One loud system frame marks the frame before it to 8 after (the decayed peak): 1999 to
    // 2008, and second - 1 to second + 8.
    GateScene scene;
    scene.sys_db[2000] = scene.sys_db[static_cast<std::size_t>(second)] = -20.0f;
    scene.mic_db[2000] = scene.mic_db[static_cast<std::size_t>(second)] = -40.0f;
    const auto mask = scene.mask();
    ASSERT_EQ(mask.size(), 100u);
    EXPECT_TRUE(mask[8]);
    EXPECT_EQ(mask[30], second - 1 - 2008 <= 60) << "the frames between the two runs";
    EXPECT_TRUE(mask[static_cast<std::size_t>(second - 2000)]);
    EXPECT_FALSE(mask[90]);
  }
  for (const std::size_t bursts : {5u, 4u}) {
    SCOPED_TRACE(bursts);
    GateScene scene;
    std::uint32_t state = 3;
    for (std::size_t f = 2000; f < 2100; ++f) {
      state = state * 1664525u + 1013904223u;
      scene.sys_db[f] = -45.0f + 30.0f * static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
      scene.mic_db[f] = scene.sys_db[f] - 20.0f;
    }
    // The user speaks over the bleed, far louder than it, at frames 50, 53, 56, 59 (and 62).
    for (std::size_t i = 0; i < bursts; ++i) scene.mic_db[2050 + 3 * i] = -5.0f;
    const auto mask = scene.mask();
    ASSERT_EQ(mask.size(), 100u);
    for (std::size_t i = 0; i < mask.size(); ++i) {
      // Only frame 56 has five loud frames within [49, 64): 23 frames before it to 23 after.
      const bool cleared = bursts == 5 && i >= 33 && i < 80;
      EXPECT_EQ(mask[i], !cleared) << i;
    }
  }
}

TEST(EchoVerdicts, WithoutADelayTenActiveFramesAreSpeech) {
  for (const std::size_t active : {10u, 9u}) {
    SCOPED_TRACE(active);
    // Silent system audio: no delay is found; the microphone sits at -80 dB but for `active`
    // frames at -60 inside the range.
    const std::vector<float> sys_db(1500, -100.0f);
    std::vector<float> mic_db(1500, -80.0f);
    for (std::size_t i = 0; i < active; ++i) mic_db[1010 + 2 * i] = -60.0f;
    auto meter = meter_of(sys_db, mic_db);
    EXPECT_EQ(range_verdict(meter, 20000, 21000), active == 10 ? EchoVerdict::speech : EchoVerdict::unsure);
  }
}

EchoMeter meter_of(const std::vector<float>& sys_db, const std::vector<float>& mic_db) {
  EchoMeter meter;
  meter.push(SYSTEM, 0, amplitudes(sys_db), 50);
  meter.push(MICROPHONE, 0, amplitudes(mic_db), 50);
  return meter;
}

TEST(EchoLevels, FramesResyncsCacheAndPercentiles) {
  struct FrameCase {
    std::uint32_t rate;
    std::size_t samples;  // one frame at that rate, and the level becomes there
  };
  for (const FrameCase c : {FrameCase{16000, 320}, FrameCase{44100, 882}, FrameCase{40, 1}}) {
    SCOPED_TRACE(c.rate);
    LevelTrack track;
    track.push(0, std::vector<float>(c.samples - 1, 0.5f), c.rate);
    EXPECT_TRUE(track.levels.empty());
    track.push(0, std::vector<float>(1, 0.5f), c.rate);
    ASSERT_EQ(track.levels.size(), 1u);
    EXPECT_NEAR(track.levels[0], 20 * std::log10(0.5), 1e-3);
  }
  {
    SCOPED_TRACE("silence is -100");
    LevelTrack track;
    track.push(0, std::vector<float>(320, 0.0f), 16000);
    EXPECT_FLOAT_EQ(track.levels.at(0), -100.0f);
  }
  for (const std::uint64_t late : {40u, 41u}) {
    SCOPED_TRACE(late);
    // 10 ms held in the frame, then the next push comes `late` ms after it was expected.
    LevelTrack track;
    track.push(1000, std::vector<float>(160, 0.5f), 16000);
    track.push(1010 + late, std::vector<float>(160, 0.1f), 16000);
    if (late == 40) {
      ASSERT_EQ(track.levels.size(), 51u);  // the frame of 1000 ms, the partial frame kept
      EXPECT_NEAR(track.levels[50], 10 * std::log10((0.25 + 0.01) / 2), 1e-3);
    } else {
      EXPECT_TRUE(track.levels.empty());  // the anchor moved and the partial frame went
      EXPECT_EQ(track.anchor_ms, 1051u);
    }
  }
  {
    SCOPED_TRACE("a gap leaves silent frames");
    LevelTrack track;
    track.push(0, std::vector<float>(320, 0.5f), 16000);
    track.push(100, std::vector<float>(320, 0.5f), 16000);
    ASSERT_EQ(track.levels.size(), 6u);
    for (std::size_t f = 1; f < 5; ++f) EXPECT_FLOAT_EQ(track.levels[f], -100.0f);
  }

  EXPECT_FLOAT_EQ(percentile({3, 1, 2}, 0.5), 2.0f);
  EXPECT_FLOAT_EQ(percentile({4, 1, 3, 2}, 0.5), 3.0f);  // position round(1.5) = 2

  {
    SCOPED_TRACE("the window cache");
    // A varying system track, and the microphone 3 frames behind at -20 dB.
    std::vector<float> sys_db, mic_db;
    std::uint32_t state = 11;
    for (int f = 0; f < 4300; ++f) {
      state = state * 1664525u + 1013904223u;
      sys_db.push_back(-45.0f + 30.0f * static_cast<float>(state >> 8) / static_cast<float>(1u << 24));
    }
    for (int f = 0; f < 4300; ++f) mic_db.push_back(f >= 3 ? sys_db[static_cast<std::size_t>(f - 3)] - 20.0f : -100.0f);
    EchoMeter meter;
    const auto sys_samples = amplitudes(sys_db), mic_samples = amplitudes(mic_db);
    // 4,200 frames first: window 2 is not complete until 4,280.
    meter.push(SYSTEM, 0, std::span(sys_samples).first(4200), 50);
    meter.push(MICROPHONE, 0, std::span(mic_samples).first(4200), 50);
    const auto first = meter.estimate_delay(990, 1010);
    ASSERT_TRUE(first.found);
    EXPECT_EQ(first.lag, 3);
    EXPECT_FALSE(meter.cached(2));
    // 49 more frames give the same estimate without a search; 50 search again and, with the
    // window complete, keep it.
    meter.push(SYSTEM, 4200 * 20, std::span(sys_samples).subspan(4200, 49), 50);
    meter.push(MICROPHONE, 4200 * 20, std::span(mic_samples).subspan(4200, 49), 50);
    EXPECT_EQ(meter.estimate_delay(990, 1010), first);
    EXPECT_FALSE(meter.cached(2));
    meter.push(SYSTEM, 4249 * 20, std::span(sys_samples).subspan(4249, 51), 50);
    meter.push(MICROPHONE, 4249 * 20, std::span(mic_samples).subspan(4249, 51), 50);
    EXPECT_TRUE(meter.estimate_delay(990, 1010).found);
    ASSERT_TRUE(meter.cached(2));
    EXPECT_EQ(meter.cached(2)->lag, 3);
    EXPECT_EQ(meter.track(SYSTEM).levels.size(), 4300u);
  }
  {
    SCOPED_TRACE("too few pairs at every lag");
    EchoMeter meter;
    const auto few = amplitudes(std::vector<float>(20, -30.0f));
    meter.push(SYSTEM, 0, few, 50);
    meter.push(MICROPHONE, 0, few, 50);
    EXPECT_FALSE(meter.search_delay(0, 20, std::nullopt).found);
    EXPECT_FLOAT_EQ(meter.decayed_peak_db(-20), -100.0f);
    EXPECT_FLOAT_EQ(meter.decayed_peak_db(-1), -31.5f);  // the frame after counts one step down
  }
}

}  // namespace
}  // namespace tavrin::meeting::echo
