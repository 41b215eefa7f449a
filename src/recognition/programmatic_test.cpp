#include "recognition/programmatic.hpp"

#include <gtest/gtest.h>

#include "dictation/audio_fixture_test.hpp"
#include "base/log.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::recognition {
namespace {

using namespace std::chrono_literals;
using Answer = std::expected<dictation::TranscriptionAnswer, std::string>;

// Answers every submission at once with its text.
class ScriptedTranscriber : public dictation::Transcriber {
 public:
  class Done : public dictation::PendingTranscription {
   public:
    explicit Done(Answer answer) : answer_(std::move(answer)) {}
    Answer wait() override { return answer_; }
    void abandon() override {}

   private:
    Answer answer_;
  };
  std::unique_ptr<dictation::PendingTranscription> submit(std::vector<float>, std::shared_ptr<dictation::JobControl>) override {
    return std::make_unique<Done>(dictation::TranscriptionAnswer{"  spoken words ", 5});
  }
};

class ProgrammaticDictation : public ::testing::Test {
 protected:
  ProgrammaticDictation() {
    dictation::audio::write_wav(dir.path() / "speech.wav", 48000, dictation::audio::speech_48k(dir.path()));
    owner = dictation::audio::owner_on(dir.path() / "speech.wav");
    auto [tx, rx] = base::unbounded_channel<parakeet::WorkerOutcome>();
    outcomes.emplace(std::move(rx));
    workers.emplace(parakeet::DictationWorkers::start(nullptr, parakeet::PasteSink{}, std::move(tx)));
    programmatic.emplace(*owner, *workers, &transcriber, [this] { return now; });
  }
  ~ProgrammaticDictation() override {
    programmatic.reset();
    workers.reset();
  }

  // Feeds the worker outcomes to the programmatic state until `reply` answers.
  ProgrammaticOutcome await(base::OneshotReceiver<ProgrammaticOutcome>& reply) {
    for (int turn = 0; turn < 500; ++turn) {
      if (auto got = reply.try_recv()) return std::move(*got);
      if (auto outcome = outcomes->recv_timeout(20ms)) programmatic->on_outcome(*outcome);
    }
    ADD_FAILURE() << "no reply";
    return ProgrammaticFailed{"no reply"};
  }

  support::TempDir dir;
  ScriptedTranscriber transcriber;
  std::unique_ptr<dictation::audio::AudioOwner> owner;
  std::optional<base::Receiver<parakeet::WorkerOutcome>> outcomes;
  std::optional<parakeet::DictationWorkers> workers;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::optional<Programmatic> programmatic;
};

TEST_F(ProgrammaticDictation, StartLevelsStop) {
  std::this_thread::sleep_for(300ms);
  auto [events_tx, events_rx] = base::unbounded_channel<LevelEvent>();
  auto started = programmatic->start(events_tx, "api");
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(started->dictation_id, 1U);
  EXPECT_EQ(started->sample_rate, 48000U);
  EXPECT_EQ(programmatic->start(events_tx, "other").error(), "dictation-busy");

  // Levels: the first block reports at once, the next only 30 ms later.
  for (int i = 0; i < 30; ++i) {
    auto chunks = owner->take_chunks(20ms);
    ASSERT_TRUE(chunks.has_value());
    for (auto& chunk : *chunks) programmatic->on_audio(chunk.samples);
    now += 10ms;
  }
  int levels = 0;
  float loudest = -120;
  while (auto level = events_rx.try_recv()) {
    loudest = std::max(loudest, level->peak_db);
    ++levels;
  }
  EXPECT_GT(loudest, -60.0F);  // the speech is heard between its pauses
  EXPECT_GE(levels, 5);
  EXPECT_LE(levels, 12);

  auto [wrong_tx, wrong_rx] = base::oneshot<ProgrammaticOutcome>();
  ASSERT_TRUE(programmatic->stop(started->dictation_id, "someone else", std::move(wrong_tx)).has_value());
  EXPECT_EQ(std::get<ProgrammaticFailed>(*wrong_rx.recv()).code, "dictation-not-active");
  EXPECT_EQ(programmatic->renew(started->dictation_id, "someone else").error(), "dictation-not-active");

  std::this_thread::sleep_for(500ms);
  auto [tx, rx] = base::oneshot<ProgrammaticOutcome>();
  ASSERT_TRUE(programmatic->stop(started->dictation_id, "api", std::move(tx)).has_value());
  auto outcome = await(rx);
  ASSERT_TRUE(std::holds_alternative<ProgrammaticTranscribed>(outcome));
  EXPECT_EQ(std::get<ProgrammaticTranscribed>(outcome).text, "  spoken words ");  // untrimmed, uncleaned
  EXPECT_GT(std::get<ProgrammaticTranscribed>(outcome).duration_ms, 400U);

  // A late stop still gets the outcome.
  auto [late_tx, late_rx] = base::oneshot<ProgrammaticOutcome>();
  ASSERT_TRUE(programmatic->stop(started->dictation_id, "api", std::move(late_tx)).has_value());
  EXPECT_TRUE(std::holds_alternative<ProgrammaticTranscribed>(*late_rx.recv()));
  EXPECT_EQ(programmatic->cancel(started->dictation_id, "api").error(), "dictation-not-active");
}

TEST_F(ProgrammaticDictation, LeaseExpires) {
  std::this_thread::sleep_for(200ms);
  auto [events_tx, events_rx] = base::unbounded_channel<LevelEvent>();
  auto started = programmatic->start(events_tx, "api");
  ASSERT_TRUE(started.has_value());
  now += 9s;
  ASSERT_TRUE(programmatic->renew(started->dictation_id, "api").has_value());
  now += 9s;
  ASSERT_TRUE(programmatic->check_leases().has_value());
  EXPECT_TRUE(programmatic->active());
  base::log::Capture log;
  now += 2s;
  ASSERT_TRUE(programmatic->check_leases().has_value());
  EXPECT_FALSE(programmatic->active());
  EXPECT_EQ(log.find("programmatic dictation lease expired").size(), 1U);
  auto [tx, rx] = base::oneshot<ProgrammaticOutcome>();
  ASSERT_TRUE(programmatic->stop(started->dictation_id, "api", std::move(tx)).has_value());
  EXPECT_EQ(std::get<ProgrammaticFailed>(*rx.recv()).code, "cancelled");
  EXPECT_TRUE(programmatic->cancel(started->dictation_id, "api").has_value());  // cancelled already: ok
  // The next start gets the next id.
  auto again = programmatic->start(events_tx, "api");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->dictation_id, 2U);
}

TEST(ProgrammaticLevels, BlockLevels) {
  EXPECT_EQ(block_levels({}).rms_db, -120.0F);
  const std::vector<float> zeros(100, 0.0F);
  EXPECT_EQ(block_levels(zeros).peak_db, -120.0F);
  const std::vector<float> half(100, 0.5F);
  EXPECT_NEAR(block_levels(half).rms_db, -6.02F, 0.01F);
  const std::vector<float> nan(4, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(block_levels(nan).peak_db, -120.0F);
}

}  // namespace
}  // namespace tavrin::recognition
