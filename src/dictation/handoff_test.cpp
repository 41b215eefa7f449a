#include "dictation/handoff.hpp"

#include <gtest/gtest.h>

#include "dictation/audio_fixture_test.hpp"
#include "dictation/road_test.hpp"
#include "history/history.hpp"
#include "labs/labs.hpp"
#include "tavrin/cloud_test_support.hpp"

namespace tavrin::dictation {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace mic = ::tavrin::audio;
constexpr const char* kPath = "/api/v1/speech-to-text";

// The road of one dictation over real parts: the fixture microphone, the audio owner, the
// speech detector, the speech-to-text request against the stand-in and the history file; only
// the paste is a fake.
class DictationRoad : public tavrin::testing::CloudTest {
 protected:
  void SetUp() override {
    labs::LABS_MASK.store(1ULL | 1ULL << 9);  // spoken formatting on
    audio::write_wav(dir.path() / "speech.wav", 48000, audio::speech_48k(dir.path()));
    owner = audio::owner_on(dir.path() / "speech.wav");
    auto [tx, rx] = base::unbounded_channel<parakeet::WorkerOutcome>();
    outcomes.emplace(std::move(rx));
    workers.emplace(parakeet::DictationWorkers::start(history, pasted.sink(), std::move(tx)));
  }
  void TearDown() override {
    workers.reset();
    owner.reset();
    labs::LABS_MASK.store(saved_mask);
  }

  // Holds the shortcut for two seconds and hands the recording off.
  StopOutcome dictate() {
    std::this_thread::sleep_for(600ms);
    const std::uint64_t t = mic::instant::host_now_ns();
    EXPECT_EQ(owner->begin(t), true);
    audio::sleep_until_host(t + 300 * audio::kMs);
    EXPECT_TRUE(owner->mark_held(t + 300 * audio::kMs).has_value());
    audio::sleep_until_host(t + 2000 * audio::kMs);
    auto outcome = stop_and_hand_off(*owner, *workers, transcriber.get(), t + 2000 * audio::kMs, "Editor");
    EXPECT_TRUE(outcome.has_value());
    return outcome ? *outcome : StopOutcome{NothingRecorded{}};
  }

  std::optional<parakeet::WorkerOutcome> outcome() {
    while (auto got = outcomes->recv_timeout(10s)) {
      if (!std::holds_alternative<parakeet::Transcribing>(*got)) return std::move(*got);
    }
    return std::nullopt;
  }

  labs::LabsMask saved_mask = labs::LABS_MASK.peek();
  std::shared_ptr<history::History> history =
      history::History::open_at(dir.path() / "history.json", history::HistoryRetention::forever);
  std::shared_ptr<Transcriber> transcriber = speech_to_text_transcriber("en");
  std::unique_ptr<audio::AudioOwner> owner;
  std::optional<base::Receiver<parakeet::WorkerOutcome>> outcomes;
  std::optional<parakeet::DictationWorkers> workers;
  testing::PastedTexts pasted;
};

TEST_F(DictationRoad, SpokenTextIsPastedAndRecorded) {
  sign_in_as(tavrin::testing::test_account());
  standin.script("POST", kPath, {{{"status", 200}, {"json", {{"text", "hello world new line second line"}}}}});
  const auto stopped = dictate();
  ASSERT_TRUE(std::holds_alternative<Queued>(stopped));
  auto done = outcome();
  ASSERT_TRUE(done.has_value());
  ASSERT_TRUE(std::holds_alternative<parakeet::Transcribed>(*done));
  EXPECT_EQ(std::get<parakeet::Transcribed>(*done).text, "hello world\nsecond line");
  EXPECT_EQ(pasted.texts(), (std::vector<std::string>{"hello world\nsecond line"}));
  testing::expect_road_recorded(*history, standin.requests("POST", kPath));
}

TEST_F(DictationRoad, ServiceFailureIsReportedAndNotRecorded) {
  sign_in_as(tavrin::testing::test_account());
  standin.script("POST", kPath, std::vector<json>(3, {{"status", 500}, {"json", {{"message", "boom"}}}}));
  ASSERT_TRUE(std::holds_alternative<Queued>(dictate()));
  auto done = outcome();
  ASSERT_TRUE(done.has_value());
  ASSERT_TRUE(std::holds_alternative<parakeet::Failed>(*done));
  EXPECT_TRUE(std::get<parakeet::Failed>(*done).text.starts_with("Tavrin couldn't transcribe (HTTP 500): "))
      << std::get<parakeet::Failed>(*done).text;
  EXPECT_EQ(history->len(), 0U);
  EXPECT_TRUE(pasted.texts().empty());
}

TEST_F(DictationRoad, WithoutAnAccountTheFailureAsksToSignIn) {
  ASSERT_TRUE(std::holds_alternative<Queued>(dictate()));
  auto done = outcome();
  ASSERT_TRUE(done.has_value());
  ASSERT_TRUE(std::holds_alternative<parakeet::Failed>(*done));
  EXPECT_TRUE(std::get<parakeet::Failed>(*done).text.starts_with("Sign in to your Tavrin account"))
      << std::get<parakeet::Failed>(*done).text;
  EXPECT_TRUE(standin.requests("POST", kPath).empty());
}

TEST_F(DictationRoad, NoTranscriberMeansTheWorkerIsUnavailable) {
  transcriber.reset();
  const auto stopped = dictate();
  ASSERT_TRUE(std::holds_alternative<StopFailed>(stopped));
  EXPECT_EQ(std::get<StopFailed>(stopped).text, "dictation worker is unavailable");
}

}  // namespace
}  // namespace tavrin::dictation
