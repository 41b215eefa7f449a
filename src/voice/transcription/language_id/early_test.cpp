#include "transcription/language_id/early.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "transcription/language_id/fake_services_test.hpp"

namespace tavrin::transcription::language_id::early {
namespace {

using testing::FakeServices;
using testing::frames;
using testing::scores_with_top;

class EarlyDetection : public ::testing::Test {
 protected:
  // Feeds the recording in 0.1 s pieces, as the audio path does, and stops it.
  void record(EarlyDetector& detector, std::span<const float> samples, std::size_t tail = 0) {
    for (std::size_t fed = 1'600; fed < samples.size(); fed += 1'600) detector.feed(samples.first(fed));
    detector.feed(samples);
    detector.stop(samples, tail, false);
  }

  support::TempDir dir_;
  std::optional<ModelStore> store_{testing::store_with_model_in(dir_.path())};
};

TEST(EarlyFingerprint, FollowsEverySampleAndTheCount) {
  const std::vector<float> a{0.1F, 0.2F, 0.3F};
  std::vector<float> b = a;
  EXPECT_EQ(fingerprint(a), fingerprint(b));
  b[1] = -0.2F;
  EXPECT_NE(fingerprint(a), fingerprint(b));
  EXPECT_NE(fingerprint(std::vector<float>{0.0F}), fingerprint(std::vector<float>{0.0F, 0.0F}));
  // h = n ^ seed; then h = (bits ^ rotl(h, 5)) * k; the result folds the top half in.
  std::uint64_t h = 1 ^ 0x9e3779b97f4a7c15ULL;
  h = (0x3f800000ULL ^ std::rotl(h, 5)) * 0x517cc1b727220a95ULL;
  EXPECT_EQ(fingerprint(std::vector<float>{1.0F}), h ^ (h >> 32));
}

TEST_F(EarlyDetection, OnlyTheAutoLanguageWithTheModelInPlaceFollowsARecording) {
  auto services = std::make_shared<FakeServices>();
  EXPECT_FALSE(EarlyDetector::create("fi", *store_, services).active());
  auto detector = EarlyDetector::create("auto", *store_, services);
  EXPECT_TRUE(detector.active());
  EXPECT_EQ(detector.next_evaluation(), FIRST_EVALUATION);
  EXPECT_FALSE(detector.submitted());
  // The identifier is preloaded on the worker.
  (void)support::eventually([&] { return services->preloads != 0; });
  EXPECT_EQ(services->preloads, 1);
}

TEST_F(EarlyDetection, LoudAutoRecordingIsKnownBeforeTheClipIsSent) {
  auto services = std::make_shared<FakeServices>(scores_with_top("fi", 0.99));
  auto detector = EarlyDetector::create("auto", *store_, services);
  const auto clip = frames(10, 430, 10);  // 9 s with 8.6 s of loud speech
  base::log::Capture log;
  record(detector, clip);
  EXPECT_EQ(detector.submitted(), (Window{10 * FRAME, 10 * FRAME + WINDOW}));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(language_for_clip(clip, *services), "fi");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  const auto known = log.find("the spoken language was known before the clip was sent");
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0].field("language"), "fi");
  // One 8 s window was scored, whether by the window job or by the final job that replaced it.
  EXPECT_EQ(services->scored(), std::vector<std::size_t>{WINDOW});
  ASSERT_EQ(log.find("detected the spoken language as it recorded").size(), 1u);
  EXPECT_TRUE(log.find("detected the spoken language").empty());
}

TEST_F(EarlyDetection, SevenSecondsOfSpeechAreScoredOnlyByTheFinalJob) {
  auto services = std::make_shared<FakeServices>(scores_with_top("en", 0.9));
  auto detector = EarlyDetector::create("auto", *store_, services);
  const auto clip = frames(5, 350, 5);
  record(detector, clip, 1'000);
  EXPECT_FALSE(detector.submitted());
  // The clip is longer than the trimmed recording the result was left for: its start matches.
  EXPECT_EQ(take_result(clip), "en");
  EXPECT_EQ(services->scored(), std::vector<std::size_t>{350 * FRAME});
}

TEST_F(EarlyDetection, ShortSpeechLeavesASecondRecordForTheWholeClip) {
  auto services = std::make_shared<FakeServices>(scores_with_top("en", 0.9));
  auto detector = EarlyDetector::create("auto", *store_, services);
  const auto clip = frames(5, 100, 5, 300.0F);  // 2 s of speech
  for (std::size_t fed = 1'600; fed < clip.size(); fed += 1'600) detector.feed(std::span(clip).first(fed));
  detector.stop(clip, 2 * FRAME, true);
  EXPECT_TRUE(detector.short_speech());
  EXPECT_FALSE(detector.active());
  EXPECT_EQ(take_result(clip), "en");
  EXPECT_EQ(take_result(std::span(clip).first(clip.size() - 2 * FRAME)), "en");
}

TEST_F(EarlyDetection, EightNewerRecordingsPushTheOldestResultOut) {
  auto services = std::make_shared<FakeServices>(scores_with_top("en", 0.9));
  std::vector<std::vector<float>> clips;
  for (int i = 0; i < 9; ++i) {
    clips.push_back(frames(3, 60, 3, 200.0F + 37.0F * static_cast<float>(i)));
    auto detector = EarlyDetector::create("auto", *store_, services);
    record(detector, clips.back());
  }
  EXPECT_EQ(take_result(clips.back()), "en");
  EXPECT_EQ(take_result(clips[1]), "en");
  EXPECT_EQ(take_result(clips[0]), std::nullopt);
}

TEST_F(EarlyDetection, RecordingWithoutSpeechGivesUpAtOnce) {
  auto services = std::make_shared<FakeServices>(scores_with_top("fi", 0.99));
  auto detector = EarlyDetector::create("auto", *store_, services);
  const std::vector<float> silence(48'000, 0.0F);
  base::log::Capture log;
  record(detector, silence);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(language_for_clip(silence, *services), "et");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1'500));
  EXPECT_TRUE(log.find("the language worked out as it recorded never arrived").empty());
  EXPECT_TRUE(services->scored().empty());
}

TEST_F(EarlyDetection, QuietAudioIsProbedOnceAndOnlyInTheFirstThirtySeconds) {
  auto services = std::make_shared<FakeServices>(scores_with_top("fi", 0.99));
  auto detector = EarlyDetector::create("auto", *store_, services);
  const std::vector<float> quiet(40 * 16'000, 0.0F);
  for (std::size_t fed = 1'600; fed <= quiet.size(); fed += 1'600) detector.feed(std::span(quiet).first(fed));
  // Probes come every second after 8 s until one is done; the first completes them all here.
  (void)support::eventually([&] { return services->segment_calls != 0; });
  EXPECT_GE(services->segment_calls, 1);
  EXPECT_LE(services->segment_calls, 23);
  EXPECT_TRUE(services->scored().empty());
  detector.stop(quiet, 0, false);
}

}  // namespace
}  // namespace tavrin::transcription::language_id::early
