#include "transcription/language_id/watch.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/temp_dir.hpp"
#include "transcription/language_id/fake_services_test.hpp"

namespace tavrin::transcription::language_id::watch {
namespace {

using testing::FakeServices;
using testing::frames;
using testing::scores_with_top;

class LanguageWatch : public ::testing::Test {
 protected:
  LanguageWatch() {
    subscribe([seen = seen_](const std::optional<Warning>& warning) { seen->push_back(warning); });
  }

  WatchSession session(std::string language = "et") { return start_session({std::move(language), true}, *store_); }
  // An 8 s request with `loud_frames` of speech.
  static WatchRequest request(const WatchSession& s, std::size_t loud_frames) {
    return WatchRequest{*s.expected, frames(0, loud_frames, 400 - loud_frames), s.generation};
  }

  support::TempDir dir_;
  std::optional<ModelStore> store_{testing::store_with_model_in(dir_.path())};
  std::shared_ptr<std::vector<std::optional<Warning>>> seen_ = std::make_shared<std::vector<std::optional<Warning>>>();
};

TEST_F(LanguageWatch, SessionsExpectOnlyAFixedCandidateLanguageWithDetectionOn) {
  struct Case {
    const char* name;
    LanguageSettings settings;
    std::optional<std::string> expected;
  };
  for (const Case& c : {Case{"fixed language", {"fi", true}, "fi"}, Case{"auto", {"auto", true}, std::nullopt},
                        Case{"detection off", {"fi", false}, std::nullopt},
                        Case{"unknown language", {"xx", true}, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    const auto before = current_generation();
    const WatchSession s = start_session(c.settings, *store_);
    EXPECT_EQ(s.expected, c.expected);
    EXPECT_EQ(s.next_offer, FIRST_OFFER);
    EXPECT_EQ(current_generation(), c.expected ? s.generation : before);
    EXPECT_FALSE(store_->download_started());
  }
}

TEST_F(LanguageWatch, OffersEveryTwoSecondsWithTheLastEightSeconds) {
  WatchSession s = session();
  std::vector<float> samples(200'000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
  EXPECT_FALSE(s.request_for(std::span(samples).first(39'999)));
  auto first = s.request_for(std::span(samples).first(40'000));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->samples.size(), 40'000u);
  EXPECT_EQ(s.next_offer, 72'000u);
  EXPECT_FALSE(s.request_for(std::span(samples).first(71'999)));
  auto later = s.request_for(samples);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->samples.size(), WINDOW);
  EXPECT_EQ(later->samples.front(), 200'000.0F - WINDOW);
  EXPECT_EQ(later->generation, s.generation);
  EXPECT_EQ(later->expected, "et");
}

TEST_F(LanguageWatch, NeedsTwoAndAHalfSecondsOfLoudSpeech) {
  const WatchSession s = session();
  FakeServices services(scores_with_top("fi", 0.9));
  EXPECT_EQ(check(request(s, 124), services), Check::too_little_speech);
  EXPECT_TRUE(services.scored().empty());
  EXPECT_EQ(check(request(s, 125), services), Check::warned);
  EXPECT_EQ(services.scored(), std::vector<std::size_t>{125 * FRAME});
}

TEST_F(LanguageWatch, AnotherLanguageIsWarnedOnceAndClearedByTheExpectedOne) {
  const WatchSession s = session();
  seen_->clear();
  base::log::Capture log;
  FakeServices finnish(scores_with_top("fi", 0.8501));
  EXPECT_EQ(check(request(s, 200), finnish), Check::warned);
  EXPECT_EQ(check(request(s, 200), finnish), Check::warned);
  EXPECT_EQ(shown_warning(), (Warning{"et", "fi"}));
  EXPECT_EQ(log.find("the recording sounds like another language").size(), 1u);
  ASSERT_EQ(seen_->size(), 1u);

  FakeServices unsure(scores_with_top("en", 0.84));
  EXPECT_EQ(check(request(s, 200), unsure), Check::unchanged);
  EXPECT_EQ(shown_warning(), (Warning{"et", "fi"}));

  FakeServices estonian(scores_with_top("et", 0.6));
  EXPECT_EQ(check(request(s, 200), estonian), Check::cleared);
  EXPECT_EQ(shown_warning(), std::nullopt);
  EXPECT_EQ(seen_->back(), std::nullopt);
}

TEST_F(LanguageWatch, EndingTheSessionClearsTheWarningAndDropsLateRequests) {
  const WatchSession s = session();
  FakeServices finnish(scores_with_top("fi", 0.95));
  ASSERT_EQ(check(request(s, 200), finnish), Check::warned);
  const auto late = request(s, 200);
  s.end();
  EXPECT_EQ(current_generation(), 0u);
  EXPECT_EQ(shown_warning(), std::nullopt);
  EXPECT_EQ(check(late, finnish), Check::stale);
  EXPECT_EQ(shown_warning(), std::nullopt);

  // A newer session makes an older one's requests stale too.
  const WatchSession old_session = session();
  const WatchSession new_session = session("fi");
  EXPECT_EQ(check(request(old_session, 200), finnish), Check::stale);
  old_session.end();
  EXPECT_EQ(current_generation(), new_session.generation);
}

TEST_F(LanguageWatch, OnlyTheCurrentWatchSetsTheHintAndEachChangeNotifiesOnce) {
  const WatchSession old_watch = session();
  const WatchSession current = session("fi");
  seen_->clear();
  publish(old_watch.generation, Warning{"et", "ru"});
  EXPECT_EQ(shown_warning(), std::nullopt) << "an old watch's hint is ignored";
  publish(current.generation, Warning{"fi", "ru"});
  publish(current.generation, Warning{"fi", "ru"});
  EXPECT_EQ(seen_->size(), 1u) << "the same hint twice notifies once";
  old_watch.end();
  EXPECT_EQ(shown_warning(), (Warning{"fi", "ru"})) << "ending a watch that is not current leaves the newer hint";
  // A recording in "auto" is no watch: it neither clears the hint nor takes the current watch.
  const WatchSession automatic = session("auto");
  EXPECT_FALSE(automatic.expected);
  automatic.end();
  EXPECT_EQ(shown_warning(), (Warning{"fi", "ru"}));
  EXPECT_EQ(current_generation(), current.generation);
  current.end();
  EXPECT_EQ(shown_warning(), std::nullopt);
  EXPECT_EQ(seen_->size(), 2u);
}

TEST(WatchedLanguage, TheDetectorAndTheSettingsMustBothKnowTheCode) {
  const auto fi = is_watched_language("fi");
  EXPECT_TRUE(fi.watched);
  ASSERT_TRUE(fi.index);
  EXPECT_EQ(MODEL_LANGUAGES[*fi.index], "fi");
  EXPECT_EQ(is_watched_language("auto"), WatchedLanguage{});
  EXPECT_EQ(is_watched_language("xx"), WatchedLanguage{});
  // A code the detector has but the settings do not offer keeps its index, unwatched.
  for (std::size_t i = 0; i < MODEL_LANGUAGES.size(); ++i) {
    const auto answer = is_watched_language(MODEL_LANGUAGES[i]);
    EXPECT_EQ(answer.index, std::optional(i));
    EXPECT_EQ(answer.watched, is_candidate(MODEL_LANGUAGES[i]));
  }
}

TEST_F(LanguageWatch, NoScoresChangeNothing) {
  const WatchSession s = session();
  FakeServices unavailable;
  EXPECT_EQ(check(request(s, 200), unavailable), Check::no_scores);
  EXPECT_EQ(shown_warning(), std::nullopt);
}

}  // namespace
}  // namespace tavrin::transcription::language_id::watch
