#include "transcription/skip_pauses.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/log.hpp"

namespace tavrin::transcription::skip_pauses {
namespace {

// Synthetic audio: runs of speech (a loud tone) and of silence (a faint hiss), in seconds.
struct Run {
  bool speech;
  double seconds;
};
std::vector<float> audio(std::initializer_list<Run> runs) {
  std::vector<float> out;
  std::uint32_t seed = 1;
  for (const auto& run : runs) {
    const auto n = static_cast<std::size_t>(run.seconds * 16'000);
    for (std::size_t i = 0; i < n; ++i) {
      seed = seed * 1'664'525u + 1'013'904'223u;
      const float hiss = (static_cast<float>(seed >> 8) / 16'777'216.0F - 0.5F) * 1e-4F;
      out.push_back(run.speech ? 0.4F * std::sin(0.2F * static_cast<float>(out.size())) : hiss);
    }
  }
  return out;
}

TEST(SkipPauses, LongPausesAreCutAndTheRestKept) {
  struct Case {
    const char* name;
    std::vector<float> input;
    std::size_t output_samples;
    bool logged;
  };
  // Every recording opens with a moment of room noise, as a real one does: the floor of the
  // level gate is learnt from it.
  const std::vector<Case> cases = {
      {"a pause of exactly 2.5 s is kept whole", audio({{false, 0.2}, {true, 1}, {false, 2.5}, {true, 1}}), 75'200,
       false},
      {"a pause of 10 s keeps its first 2.5 s and last 0.3 s",
       audio({{false, 0.2}, {true, 1}, {false, 10}, {true, 1}}), 3'200 + 16'000 + 40'000 + 4'800 + 16'000, true},
      {"silence at the end keeps only its first 2.5 s", audio({{false, 0.2}, {true, 1}, {false, 6}}),
       3'200 + 16'000 + 40'000, true},
      {"two long pauses are both cut",
       audio({{false, 0.2}, {true, 1}, {false, 4}, {true, 1}, {false, 5}, {true, 0.5}}),
       3'200 + 16'000 + 44'800 + 16'000 + 44'800 + 8'000, true},
      {"silence only comes back unchanged", audio({{false, 8}}), 128'000, false},
      {"a partial last frame of a long pause is dropped", audio({{false, 0.2}, {true, 1}, {false, 3.01}}),
       3'200 + 16'000 + 40'000, true},
  };
  for (const auto& c : cases) {
    base::log::Capture capture;
    const auto out = skip_long_pauses(c.input, true);
    EXPECT_EQ(out.size(), c.output_samples) << c.name;
    EXPECT_EQ(capture.find("skipped long pauses before transcription").size(), c.logged ? 1u : 0u) << c.name;
    if (out.size() == c.input.size()) {
      EXPECT_EQ(out, c.input) << c.name;
    }
  }
}

TEST(SkipPauses, KeptAudioMapsBackToTheInput) {
  // Noise, 1 s of speech, 10 s of pause, 1 s of speech: the output is the input up to 2.5 s into
  // the pause, then the pause's last 0.3 s and the second speech.
  const auto input = audio({{false, 0.2}, {true, 1}, {false, 10}, {true, 1}});
  base::log::Capture capture;
  const auto out = skip_long_pauses(input, true);
  ASSERT_EQ(out.size(), 80'000u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 59'200, input.begin()));
  EXPECT_TRUE(std::equal(out.begin() + 59'200, out.end(), input.end() - 20'800));
  const auto lines = capture.find("skipped long pauses before transcription");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("audio_ms"), "12200");
  EXPECT_EQ(lines[0].field("pauses_dropped_ms"), "7200");
}

TEST(SkipPauses, GateOffPassesAudioThrough) {
  const auto input = audio({{true, 1}, {false, 10}, {true, 1}});
  base::log::Capture capture;
  EXPECT_EQ(skip_long_pauses(input, false), input);
  EXPECT_TRUE(capture.find("skipped long pauses before transcription").empty());
}

}  // namespace
}  // namespace tavrin::transcription::skip_pauses
