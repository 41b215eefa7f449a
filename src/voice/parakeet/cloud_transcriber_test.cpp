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

#include "parakeet/capture_transcriber.hpp"

#include "marvex_capture/audio.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::parakeet {
namespace {

// The capture library's transcriber: the bundle's transcript shape from the recorded audio or
// from the bundle's WAV, and the chunk transcriber's outcomes passed through.
TEST_F(RecordedTranscription, TheCaptureTranscriberAnswersInTheBundlesShape) {
  CloudTranscriber transcriber(env());
  scheduler_->answers.push_back(ChunkAnswer{"Hello world.", {{"Hello", 100, 400}, {"world.", 450, 900}}});
  const marvex_capture::audio::RecordedAudio live(std::vector<float>(48'000, 0.0F), 48'000, 2'500, {});
  auto heard = transcriber.transcribe_audio(live);
  ASSERT_TRUE(heard && *heard) << (heard ? "" : heard.error().alternate());
  using marvex_capture::model::WordTiming;
  // Times from the audio's first sample: the library shifts them by the audio's start.
  EXPECT_EQ((*heard)->words, (std::vector<WordTiming>{{100, 400, "Hello"}, {450, 900, "world."}}));
  EXPECT_EQ((*heard)->source, "tavrin");
  EXPECT_EQ((*heard)->model, "tavrin");
  EXPECT_EQ((*heard)->text, "Hello world.");
  EXPECT_TRUE((*heard)->segments.empty());
  EXPECT_FALSE((*heard)->missing);
  ASSERT_EQ(scheduler_->chunk_sizes.size(), 1U);
  EXPECT_NEAR(static_cast<double>(scheduler_->chunk_sizes[0]), 16'000.0, 160.0);  // converted to 16 kHz

  // The bundle's "audio.wav": 1.5 s at 16 kHz, read whole and sent as it is.
  support::TempDir dir;
  const auto wav = marvex_capture::audio::encode_wav_16k(std::vector<float>(24'000, 0.1F));
  ASSERT_TRUE(wav.has_value());
  support::write_file(dir / "audio.wav", std::string(wav->begin(), wav->end()));
  scheduler_->answers.push_back(ChunkAnswer{"again", {{"again", 0, 300}}});
  auto read = transcriber.transcribe_file(dir / "audio.wav", 0);
  ASSERT_TRUE(read && *read) << (read ? "" : read.error().alternate());
  EXPECT_EQ((*read)->words, (std::vector<WordTiming>{{0, 300, "again"}}));
  EXPECT_EQ(scheduler_->chunk_sizes.back(), 24'000U);

  // A missing file and one that is not a bundle WAV are errors; no scheduler is no transcript.
  auto missing = transcriber.transcribe_file(dir / "none.wav", 0);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().alternate().find("could not open"), std::string::npos) << missing.error().alternate();
  support::write_file(dir / "text.wav", "not a wav");
  EXPECT_FALSE(transcriber.transcribe_file(dir / "text.wav", 0));
  auto no_words = transcriber.transcribe_audio(live);  // the script is empty
  ASSERT_FALSE(no_words);
  EXPECT_EQ(no_words.error().message(), "the transcription returned no words");
  auto none_env = env();
  none_env.scheduler = [] { return std::shared_ptr<ChunkScheduler>(); };
  auto none = CloudTranscriber(none_env).transcribe_audio(live);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(scheduler_->chunk_sizes.size(), 3U);  // the refused files never reached the service
}

}  // namespace
}  // namespace tavrin::parakeet
