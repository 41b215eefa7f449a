#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "base/log.hpp"
#include "transcription/language_id.hpp"
#include "transcription/language_id/fake_services_test.hpp"
#include "transcription/models.hpp"

namespace tavrin::transcription::language_id {
namespace {

using testing::FakeServices;
using testing::frames;
using testing::scores_with_top;

std::size_t index_of(std::string_view code) {
  return static_cast<std::size_t>(std::ranges::find(MODEL_LANGUAGES, code) - MODEL_LANGUAGES.begin());
}

TEST(LanguageChoice, ProbabilitiesCoverTheCandidatesOnly) {
  Scores scores{};
  scores[index_of("zh")] = 50.0F;  // not a transcription language
  scores[index_of("fi")] = 1.0F;
  const Scores p = probabilities(scores, 1.5F);
  EXPECT_EQ(p[index_of("zh")], 0.0F);
  EXPECT_NEAR(std::accumulate(p.begin(), p.end(), 0.0), 1.0, 1e-5);
  // 20 candidates at e^0, fi at e^1 and the three home languages at e^1.5.
  const double sum = 20 + std::exp(1.0) + 3 * std::exp(1.5);
  EXPECT_NEAR(p[index_of("fi")], std::exp(1.0) / sum, 1e-6);
  EXPECT_NEAR(p[index_of("et")], std::exp(1.5) / sum, 1e-6);
  EXPECT_EQ(std::ranges::count_if(p, [](float v) { return v > 0; }), 24);
}

TEST(LanguageChoice, ChoosesAHomeLanguageOrOnlyACertainLoudOne) {
  Scores tie{};
  tie.fill(-1000.0F);
  tie[index_of("ru")] = 0.0F;
  tie[index_of("uk")] = 1.5F;  // equal to biased "ru": both exactly 0.5
  struct Case {
    const char* name;
    Scores scores;
    bool loud;
    std::string_view language;
  };
  for (const Case& c : {
           Case{"certain fi, loud", scores_with_top("fi", 0.99), true, "fi"},
           Case{"certain fi, quiet", scores_with_top("fi", 0.99), false, "et"},
           Case{"fi short of 0.98", scores_with_top("fi", 0.97), true, "et"},
           Case{"biased ru at exactly 0.5", tie, false, "ru"},
           Case{"likely en", scores_with_top("en", 0.6), false, "en"},
           Case{"nothing stands out", Scores{}, true, "et"},
       }) {
    EXPECT_EQ(choose_language(c.scores, c.loud), c.language) << c.name;
  }
}

TEST(LanguageChoice, SpeechRegionByLevelThenBySpeechDetector) {
  FakeServices services;
  // 50 loud frames: a loud region over exactly those frames.
  const auto loud = frames(10, 50, 10);
  EXPECT_EQ(speech_region(loud, services),
            (SpeechRegion{10 * FRAME, 60 * FRAME, 50, SpeechRegion::Kind::loud}));
  EXPECT_EQ(services.segment_calls, 0);

  // 49 loud frames go to the speech detector, which needs 1 s in all.
  const auto short_speech = frames(10, 49, 100);
  services.segments = std::vector<silero::SpeechSegment>{{1'000, 8'000}, {10'000, 17'400}};  // 0.9 s
  EXPECT_EQ(speech_region(short_speech, services), std::nullopt);
  services.segments = std::vector<silero::SpeechSegment>{{1'000, 8'000}, {10'000, 19'000}, {30'000, 20'000}};
  EXPECT_EQ(speech_region(short_speech, services),
            (SpeechRegion{1'000, 20'000, 16'000 / FRAME, SpeechRegion::Kind::quiet}));
  services.segments.reset();
  EXPECT_EQ(speech_region(short_speech, services), std::nullopt);
}

TEST(LanguageChoice, ClipLanguageScoresAtMostEightSecondsOfItsSpeech) {
  FakeServices services(scores_with_top("fi", 0.99));
  base::log::Capture log;
  const auto clip = frames(25, 600, 25);  // 12 s of speech
  EXPECT_EQ(language_for_clip(clip, services), "fi");
  EXPECT_EQ(services.scored(), std::vector<std::size_t>{WINDOW});
  const auto detected = log.find("detected the spoken language");
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_EQ(detected[0].field("top"), "fi");
  EXPECT_EQ(detected[0].field("p"), "0.99");
  EXPECT_EQ(detected[0].field("speech_ms"), "12000");
}

TEST(LanguageChoice, ClipLanguageFallsBack) {
  // 49 voiced frames and 0.9 s of detected speech: "et" without scoring.
  FakeServices quiet(scores_with_top("fi", 0.99));
  quiet.segments = std::vector<silero::SpeechSegment>{{0, 14'400}};
  EXPECT_EQ(language_for_clip(frames(5, 49, 50), quiet), "et");
  EXPECT_TRUE(quiet.scored().empty());

  // No scores (the model is unavailable): "auto".
  FakeServices unavailable;
  EXPECT_EQ(language_for_clip(frames(5, 100, 5), unavailable), "auto");
}

TEST(LanguageChoice, KeyboardInputSourceSuggestsTheFirstLanguageTheModelTakes) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::string_view language;
  };
  for (const Case& c : {Case{"region after a dash", {"fi-FI"}, "fi"}, Case{"region after an underscore", {"pt_BR"}, "pt"},
                        Case{"first unknown, then known", {"ja", "en-US"}, "en"},
                        Case{"whole identifier", {"de"}, "de"}, Case{"none known", {"ja", "zh-Hans"}, "et"},
                        Case{"no identifiers", {}, "et"}}) {
    EXPECT_EQ(models::input_source_language(c.ids, "et"), c.language) << c.name;
  }
}

}  // namespace
}  // namespace tavrin::transcription::language_id
