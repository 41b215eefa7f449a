#include "dictation/handoff.hpp"

#include <gtest/gtest.h>

#include "dictation/audio/audio_fixture_test.hpp"
#include "parakeet/road_test.hpp"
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
  parakeet::testing::PastedTexts pasted;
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
  parakeet::testing::expect_road_recorded(*history, standin.requests("POST", kPath));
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

// The release of a take that a microphone break already ended reaches the owner after the
// break: the stop takes what the break kept and passes it through the speech gate.
TEST(StopRecording, AStopAfterAMicrophoneBreakTakesWhatTheBreakKept) {
  struct Row {
    const char* name;
    bool gap;  // else the stream fails
    bool speech;  // else the audio is near-silent
  };
  const Row rows[] = {
      {"gap", true, true},
      {"failed stream", false, true},
      {"gap in near-silence", true, false},
  };
  const SpeechDetect detect = [](std::span<const float> samples) {
    return std::optional<std::vector<transcription::silero::SpeechSegment>>({{0, samples.size()}});
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    audio::ScriptedStream script;
    auto owner = script.owner();
    std::uint64_t end = 1'000'000'000'000ULL;
    for (int k = 0; k < 50; ++k) script.send(end += 10 * audio::kMs);
    const std::uint64_t press = end;
    ASSERT_EQ(owner->begin(press), true);
    for (int k = 0; k < 40; ++k) script.send(end += 10 * audio::kMs, 160, row.speech && k % 2 == 0 ? -0.2F : 0.2F);
    ASSERT_EQ(owner->mark_held(press + 300 * audio::kMs), true);
    // A failure wins over buffers still waiting, so the break comes once the owner has them all.
    for (int i = 0; i < 3000 && owner->shared().latest_buffer_end.load() != end; ++i) std::this_thread::sleep_for(10ms);
    if (row.gap) {
      script.send(end + 310 * audio::kMs);
    } else {
      script.fail();
    }
    for (int i = 0; i < 3000 && owner->shared().busy.load(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(owner->shared().busy.load());  // the break ended the take

    auto stopped = stop_recording(*owner, end + 500 * audio::kMs, detect);
    ASSERT_TRUE(stopped.has_value());
    if (row.speech) {
      const auto* audio = std::get_if<CapturedAudio>(&stopped->result);
      ASSERT_NE(audio, nullptr);
      EXPECT_EQ(audio->samples.size(), 6400U);  // the 400 ms up to the break
    } else {
      EXPECT_TRUE(std::holds_alternative<Discarded>(stopped->result));
    }
    // Taken once: a second stop finds nothing.
    auto again = stop_recording(*owner, end + 600 * audio::kMs, detect);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(std::holds_alternative<NothingRecorded>(again->result));
  }
}

}  // namespace
}  // namespace tavrin::dictation
