#include "parakeet/cloud_transcriber.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

namespace tavrin::parakeet {
namespace {

using namespace std::chrono_literals;

class ScriptedScheduler : public ChunkScheduler {
 public:
  base::Result<std::optional<ChunkAnswer>> transcribe(std::vector<float> samples, const std::string& language) override {
    chunk_sizes.push_back(samples.size());
    languages.push_back(language);
    submitted_while_busy.push_back(busy ? busy->load() : false);
    if (answers.empty()) return std::optional<ChunkAnswer>();
    auto next = std::move(answers.front());
    answers.pop_front();
    return next;
  }
  std::deque<base::Result<std::optional<ChunkAnswer>>> answers;
  std::vector<std::size_t> chunk_sizes;
  std::vector<std::string> languages;
  std::vector<bool> submitted_while_busy;
  std::atomic<bool>* busy = nullptr;
};

class RecordedTranscription : public ::testing::Test {
 protected:
  CloudEnvironment env() {
    CloudEnvironment env;
    env.scheduler = [this] { return scheduler_; };
    env.foreground_busy = [this] { return busy_.load(); };
    env.quitting = [this] { return quitting_.load(); };
    env.language = [] { return std::string("et"); };
    env.poll = 1ms;
    env.give_way = 300ms;
    return env;
  }
  static RecordedAudio seconds(double s) {
    return RecordedAudio{std::vector<float>(static_cast<std::size_t>(s * 16'000), 0.0F), 16'000};
  }
  std::shared_ptr<ScriptedScheduler> scheduler_ = std::make_shared<ScriptedScheduler>();
  std::atomic<bool> busy_{false};
  std::atomic<bool> quitting_{false};
};

TEST_F(RecordedTranscription, SixtyFiveSecondsGoAsThreeChunksWithOffsetWords) {
  scheduler_->answers.push_back(ChunkAnswer{" one ", {{"one", 100, 400}}});
  scheduler_->answers.push_back(ChunkAnswer{"  ", {{" ", 0, 10}, {"two", -50, -80}}});
  scheduler_->answers.push_back(ChunkAnswer{"three", {{"three", 1'000, 1'500}}});
  auto result = transcribe_recorded(seconds(65), env());
  ASSERT_TRUE(result) << result.error().alternate();
  ASSERT_TRUE(*result);
  EXPECT_EQ(scheduler_->chunk_sizes, (std::vector<std::size_t>{480'000, 480'000, 80'000}));
  EXPECT_EQ(scheduler_->languages.front(), "et");
  const Transcript& t = **result;
  EXPECT_EQ(t.engine, "tavrin");
  EXPECT_EQ(t.model, "tavrin");
  EXPECT_EQ(t.text, "one three");  // the blank chunk adds no text, so no doubled space
  EXPECT_EQ(t.words, (std::vector<TranscriptWord>{{"one", 100, 400}, {"two", 30'000, 30'000}, {"three", 61'000, 61'500}}));
}

TEST_F(RecordedTranscription, WordTimesAreMadeMonotonic) {
  scheduler_->answers.push_back(ChunkAnswer{"a b c", {{"a", 500, 900}, {"b", 300, 400}, {"c", 950, 960}}});
  auto result = transcribe_recorded(seconds(1), env());
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->words, (std::vector<TranscriptWord>{{"a", 500, 900}, {"b", 500, 900}, {"c", 950, 960}}));
}

TEST_F(RecordedTranscription, NoSchedulerNoAudioAndFailures) {
  auto no_scheduler = env();
  no_scheduler.scheduler = [] { return std::shared_ptr<ChunkScheduler>(); };
  auto none = transcribe_recorded(seconds(1), no_scheduler);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto empty = transcribe_recorded(RecordedAudio{{}, 48'000}, env());
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ((*empty)->text, "");
  EXPECT_TRUE(scheduler_->chunk_sizes.empty());  // the service was not contacted

  auto no_words = transcribe_recorded(seconds(1), env());  // the script is empty: no transcript
  ASSERT_FALSE(no_words);
  EXPECT_EQ(no_words.error().message(), "the transcription returned no words");

  scheduler_->answers.push_back(std::unexpected(base::Report("transcription timed out")));
  auto failed = transcribe_recorded(seconds(1), env());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "transcription timed out");

  quitting_ = true;
  auto quitting = transcribe_recorded(seconds(1), env());
  ASSERT_FALSE(quitting);
  EXPECT_EQ(quitting.error().message(), "Tavrin is quitting");
}

TEST_F(RecordedTranscription, SchedulerGoneBetweenChunks) {
  auto gone = env();
  int calls = 0;
  gone.scheduler = [&]() -> std::shared_ptr<ChunkScheduler> { return ++calls == 1 ? scheduler_ : nullptr; };
  auto result = transcribe_recorded(seconds(1), gone);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "the transcription engine stopped");
}

TEST_F(RecordedTranscription, BusyDictationIsWaitedForThenOvertaken) {
  busy_ = true;
  scheduler_->busy = &busy_;
  scheduler_->answers.push_back(ChunkAnswer{"x", {}});
  const auto start = std::chrono::steady_clock::now();
  auto result = transcribe_recorded(seconds(1), env());
  ASSERT_TRUE(result && *result);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(scheduler_->submitted_while_busy, std::vector<bool>{true});
}

TEST_F(RecordedTranscription, OtherRatesAreConvertedBeforeChunking) {
  scheduler_->answers.push_back(ChunkAnswer{"x", {}});
  auto result = transcribe_recorded(RecordedAudio{std::vector<float>(3 * 48'000, 0.1F), 48'000}, env());
  ASSERT_TRUE(result && *result) << (result ? "" : result.error().alternate());
  ASSERT_EQ(scheduler_->chunk_sizes.size(), 1U);
  EXPECT_NEAR(static_cast<double>(scheduler_->chunk_sizes[0]), 48'000.0, 480.0);
  EXPECT_FALSE(transcribe_recorded(RecordedAudio{std::vector<float>(10, 0.0F), 0}, env()));
}

}  // namespace
}  // namespace tavrin::parakeet
