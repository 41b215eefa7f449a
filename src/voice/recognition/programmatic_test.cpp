#include "recognition/programmatic.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "dictation/audio/audio_fixture_test.hpp"
#include "recognition/requests.hpp"
#include "recognition/scripted_transcriber_test.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::recognition {
namespace {

using namespace std::chrono_literals;
using Answer = std::expected<dictation::TranscriptionAnswer, dictation::Error>;
using Reply = std::expected<void, CodedError>;

using testing::ScriptedTranscriber;

// Audio that a microphone loss left behind: `seconds` of 16 kHz samples.
dictation::CapturedAudio kept_audio(double seconds) {
  dictation::CapturedAudio audio;
  audio.sample_rate = 48000;
  audio.samples.assign(std::size_t(seconds * 16000), 0.1F);
  return audio;
}

std::string code_of(const ProgrammaticOutcome& outcome) {
  if (const auto* failed = std::get_if<ProgrammaticFailed>(&outcome)) return failed->code;
  if (std::holds_alternative<ProgrammaticTranscribed>(outcome)) return "transcribed";
  return "cancelled outcome";
}

class ProgrammaticDictation : public ::testing::Test {
 protected:
  ProgrammaticDictation() {
    dictation::audio::write_wav(dir.path() / "speech.wav", 48000, dictation::audio::speech_48k(dir.path()));
    owner = dictation::audio::owner_on(dir.path() / "speech.wav");
    auto [tx, rx] = base::unbounded_channel<parakeet::WorkerOutcome>();
    outcomes.emplace(std::move(rx));
    workers.emplace(parakeet::DictationWorkers::start(nullptr, parakeet::PasteSink{}, std::move(tx)));
    programmatic.emplace(*owner, *workers, &transcriber, clock);
    EXPECT_TRUE(support::eventually([&] { return owner->shared().sample_rate.load() != 0; }));  // the microphone opens
  }
  ~ProgrammaticDictation() override {
    programmatic.reset();
    workers.reset();
  }

  ProgrammaticStarted start(const std::string& who = "secret") {
    auto started = programmatic->start(events_tx, "api", who);
    EXPECT_TRUE(started.has_value()) << started.error().message;
    return started.value_or(ProgrammaticStarted{});
  }

  // Sends a stop; the receiver answers now or once the outcome is fed in.
  base::OneshotReceiver<ProgrammaticOutcome> stop(std::uint64_t id, const std::string& who = "secret") {
    auto [tx, rx] = base::oneshot<ProgrammaticOutcome>();
    EXPECT_TRUE(programmatic->stop(id, who, std::move(tx)).has_value());
    return std::move(rx);
  }

  Reply cancel(std::uint64_t id, const std::string& who = "secret") {
    auto cancelled = programmatic->cancel(id, who);
    EXPECT_TRUE(cancelled.has_value());
    return cancelled.value_or(Reply{});
  }

  // A microphone loss: the audio owner drops the capture itself, then the notice arrives.
  void lose(const std::string& reason, std::optional<dictation::CapturedAudio> audio) {
    ASSERT_TRUE(owner->cancel().has_value());
    programmatic->end_after_loss(reason, std::move(audio));
  }

  // Feeds the worker outcomes to the programmatic state until `reply` answers.
  ProgrammaticOutcome await(base::OneshotReceiver<ProgrammaticOutcome>& reply) {
    for (int turn = 0; turn < 500; ++turn) {
      if (auto got = reply.try_recv()) return std::move(*got);
      if (auto outcome = outcomes->recv_timeout(20ms)) programmatic->on_outcome(*outcome);
    }
    ADD_FAILURE() << "no reply";
    return ProgrammaticFailed{"no reply", {}};
  }

  support::TempDir dir;
  ScriptedTranscriber transcriber{"  spoken words "};
  std::unique_ptr<dictation::audio::AudioOwner> owner;
  std::optional<base::Receiver<parakeet::WorkerOutcome>> outcomes;
  std::optional<parakeet::DictationWorkers> workers;
  base::ManualClock clock;  // of leases and level reports
  std::optional<Programmatic> programmatic;
  std::pair<base::Sender<LevelEvent>, base::Receiver<LevelEvent>> events = base::unbounded_channel<LevelEvent>();
  base::Sender<LevelEvent>& events_tx = events.first;
};

TEST_F(ProgrammaticDictation, StopTranscribesAndEveryWaitingStopGetsTheOutcome) {
  const auto started = start();
  EXPECT_EQ(started.dictation_id, 1U);
  EXPECT_EQ(started.sample_rate, 48000U);
  EXPECT_EQ(programmatic->start(events_tx, "other", "other secret").error().message, "dictation-busy");
  EXPECT_EQ(programmatic->start(events_tx, "api", "secret", true).error().message, "dictation-busy");

  std::this_thread::sleep_for(500ms);
  auto first = stop(started.dictation_id);
  auto second = stop(started.dictation_id);  // still being transcribed: waits too
  EXPECT_EQ(cancel(started.dictation_id).error().message, "dictation-finishing");
  // Only the outcomes of its own job are taken; the rest go to the ordinary reports.
  EXPECT_TRUE(programmatic->on_outcome(parakeet::Transcribing{0}));
  EXPECT_FALSE(programmatic->on_outcome(parakeet::Transcribing{7}));
  EXPECT_FALSE(programmatic->on_outcome(parakeet::Cancelled{7}));
  EXPECT_FALSE(programmatic->on_outcome(parakeet::Transcribed{"typed", 7, dictation::JobMode::paste}));
  const auto outcome = await(first);
  ASSERT_TRUE(std::holds_alternative<ProgrammaticTranscribed>(outcome)) << code_of(outcome);
  const auto& transcribed = std::get<ProgrammaticTranscribed>(outcome);
  EXPECT_EQ(transcribed.text, "  spoken words ");  // untrimmed, uncleaned
  ASSERT_EQ(transcriber.submitted.size(), 1U);
  EXPECT_EQ(transcribed.duration_ms, transcriber.submitted[0] / 16);
  EXPECT_GT(transcribed.duration_ms, 400U);
  const auto again = second.try_recv();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(std::get<ProgrammaticTranscribed>(*again).text, transcribed.text);

  // Known now: a late stop gets the outcome, a cancel finds nothing to cancel.
  auto late = stop(started.dictation_id);
  EXPECT_EQ(code_of(*late.try_recv()), "transcribed");
  EXPECT_EQ(cancel(started.dictation_id).error().message, "dictation-not-active");
}

TEST_F(ProgrammaticDictation, OnlyTheOwnerReachesADictation) {
  const auto started = start();
  const std::uint64_t id = started.dictation_id;
  auto [audio_tx, audio_rx] = base::unbounded_channel<std::vector<float>>();
  EXPECT_EQ(programmatic->subscribe_audio(audio_tx, id, "guess").error().message, "dictation-not-active");
  EXPECT_EQ(programmatic->renew(id, "guess").error().message, "dictation-not-active");
  EXPECT_EQ(cancel(id, "guess").error().message, "dictation-not-active");
  EXPECT_EQ(programmatic->renew(id, "").error().message, "dictation-not-active");
  EXPECT_EQ(programmatic->renew(id, "secreT").error().message, "dictation-not-active");
  auto wrong = stop(id, "guess");
  EXPECT_EQ(code_of(*wrong.try_recv()), "dictation-not-active");
  EXPECT_TRUE(programmatic->active());  // none of that touched it

  ASSERT_TRUE(cancel(id).has_value());
  EXPECT_FALSE(programmatic->active());
  EXPECT_FALSE(owner->shared().busy.load());  // the capture ended in the audio owner
  auto late = stop(id, "guess");
  EXPECT_EQ(code_of(*late.try_recv()), "dictation-not-active");  // outcomes keep their owner too
  EXPECT_TRUE(cancel(id).has_value());  // cancelled already: ok
  auto mine = stop(id);
  EXPECT_EQ(code_of(*mine.try_recv()), "cancelled");
}

TEST_F(ProgrammaticDictation, LevelsAtOnceThenAtMostEvery30ms) {
  start();
  auto [audio_tx, audio_rx] = base::channel<std::vector<float>>(2);
  ASSERT_TRUE(programmatic->subscribe_audio(audio_tx, 1, "secret").has_value());
  EXPECT_EQ(programmatic->subscribe_audio(audio_tx, 1, "secret").error().message, "audio-already-subscribed");
  const std::vector<float> block(480, 0.5F);
  // Block times in ms after the start, and whether each reports a level.
  const std::pair<int, bool> steps[] = {{0, true}, {10, false}, {29, false}, {30, true}, {45, false}, {75, true}};
  const auto begun = clock.now();
  for (const auto& [at, reports] : steps) {
    SCOPED_TRACE(at);
    clock.advance(begun + std::chrono::milliseconds(at) - clock.now());
    programmatic->on_audio(block);
    auto level = events.second.try_recv();
    ASSERT_EQ(level.has_value(), reports);
    if (reports) {
      EXPECT_NEAR(level->rms_db, -6.02F, 0.01F);
    }
  }
  // The subscriber got the first two blocks; later ones found its channel full and were dropped.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(audio_rx.try_recv().value().size(), 480U);
  EXPECT_FALSE(audio_rx.try_recv().has_value());
}

TEST_F(ProgrammaticDictation, LeaseRunsOutTenSecondsAfterStartOrRenewal) {
  const auto started = start();
  clock.advance(9s);
  ASSERT_TRUE(programmatic->renew(started.dictation_id, "secret").has_value());
  clock.advance(9999ms);
  ASSERT_TRUE(programmatic->check_leases().has_value());
  EXPECT_TRUE(programmatic->active());
  base::log::Capture log;
  clock.advance(1ms);
  ASSERT_TRUE(programmatic->check_leases().has_value());
  EXPECT_FALSE(programmatic->active());
  EXPECT_FALSE(owner->shared().busy.load());
  EXPECT_EQ(log.find("programmatic dictation lease expired").size(), 1U);
  auto late = stop(started.dictation_id);
  EXPECT_EQ(code_of(*late.try_recv()), "cancelled");
  EXPECT_EQ(start().dictation_id, 2U);
}

TEST_F(ProgrammaticDictation, RecentOutcomesHoldTheLastSixteen) {
  const std::uint64_t first = start().dictation_id;
  ASSERT_TRUE(cancel(first).has_value());
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(cancel(start().dictation_id).has_value());
  auto known = stop(first);
  EXPECT_EQ(code_of(*known.try_recv()), "cancelled");
  ASSERT_TRUE(cancel(start().dictation_id).has_value());  // the sixteenth newer one
  auto forgotten = stop(first);
  EXPECT_EQ(code_of(*forgotten.try_recv()), "dictation-not-active");
  EXPECT_EQ(cancel(first).error().message, "dictation-not-active");
}

TEST_F(ProgrammaticDictation, MicrophoneLossKeepsTheAudioUntilTheClientDecides) {
  base::log::Capture log;
  // Lost without audio: the dictation ends at once.
  const std::uint64_t empty = start().dictation_id;
  lose("mic-interrupted", std::nullopt);
  EXPECT_FALSE(programmatic->active());
  EXPECT_FALSE(programmatic->holding());
  EXPECT_EQ(code_of(*stop(empty).try_recv()), "microphone-lost");
  // An open failure never keeps audio.
  const std::uint64_t unopened = start().dictation_id;
  lose("mic-open-failed", kept_audio(1));
  EXPECT_FALSE(programmatic->holding());
  EXPECT_EQ(code_of(*stop(unopened).try_recv()), "microphone-lost");

  // Lost with audio: held; a second held one supersedes it.
  const std::uint64_t older = start().dictation_id;
  lose("mic-gap", kept_audio(1));
  EXPECT_TRUE(programmatic->holding());
  const std::uint64_t held = start().dictation_id;
  lose("mic-interrupted", kept_audio(1.5));
  EXPECT_EQ(code_of(*stop(older).try_recv()), "microphone-lost");
  const auto kept = log.find("programmatic dictation kept its audio after a microphone loss");
  ASSERT_EQ(kept.size(), 2U);

  // Renewing reaches the held one; stopping submits its kept recording.
  clock.advance(9s);
  ASSERT_TRUE(programmatic->renew(held, "secret").has_value());
  clock.advance(9s);
  ASSERT_TRUE(programmatic->check_leases().has_value());
  ASSERT_TRUE(programmatic->holding());
  EXPECT_EQ(cancel(held, "guess").error().message, "dictation-not-active");
  auto reply = stop(held);
  EXPECT_FALSE(programmatic->holding());
  const auto outcome = await(reply);
  ASSERT_TRUE(std::holds_alternative<ProgrammaticTranscribed>(outcome)) << code_of(outcome);
  EXPECT_EQ(std::get<ProgrammaticTranscribed>(outcome).duration_ms, 1500U);
  EXPECT_EQ(transcriber.submitted, (std::vector<std::size_t>{24000}));
}

TEST_F(ProgrammaticDictation, HeldDictationEndsByCancelOrLease) {
  const std::uint64_t cancelled = start().dictation_id;
  lose("mic-gap", kept_audio(1));
  ASSERT_TRUE(cancel(cancelled).has_value());
  EXPECT_FALSE(programmatic->holding());
  EXPECT_EQ(code_of(*stop(cancelled).try_recv()), "cancelled");

  const std::uint64_t expired = start().dictation_id;
  lose("mic-gap", kept_audio(1));
  clock.advance(10s);
  ASSERT_TRUE(programmatic->check_leases().has_value());
  EXPECT_FALSE(programmatic->holding());
  EXPECT_EQ(code_of(*stop(expired).try_recv()), "cancelled");
  EXPECT_TRUE(transcriber.submitted.empty());
}

TEST_F(ProgrammaticDictation, RequestsAreAnsweredThroughTheirReplies) {
  namespace p = programmatic;
  auto [start_tx, start_rx] = base::oneshot<std::expected<ProgrammaticStarted, CodedError>>();
  auto began = programmatic->handle(p::Start{events_tx, "api", "secret", std::move(start_tx)}, false);
  ASSERT_TRUE(began.has_value());
  EXPECT_TRUE(*began);
  const std::uint64_t id = start_rx.recv().value().value().dictation_id;

  auto [busy_tx, busy_rx] = base::oneshot<std::expected<ProgrammaticStarted, CodedError>>();
  EXPECT_FALSE(programmatic->handle(p::Start{events_tx, "api", "secret", std::move(busy_tx)}, false).value());
  EXPECT_EQ(busy_rx.recv().value().error().message, "dictation-busy");

  const auto answer = [&](auto make) {
    auto [tx, rx] = base::oneshot<Reply>();
    EXPECT_FALSE(programmatic->handle(make(std::move(tx)), false).value());
    return rx.recv().value();
  };
  auto [audio_tx, audio_rx] = base::unbounded_channel<std::vector<float>>();
  EXPECT_TRUE(answer([&](auto tx) { return p::SubscribeAudio{audio_tx, id, "secret", std::move(tx)}; }).has_value());
  EXPECT_TRUE(answer([&](auto tx) { return p::Renew{id, "secret", std::move(tx)}; }).has_value());
  EXPECT_EQ(answer([&](auto tx) { return p::Renew{id + 1, "secret", std::move(tx)}; }).error().message, "dictation-not-active");
  EXPECT_TRUE(answer([&](auto tx) { return p::Cancel{id, "secret", std::move(tx)}; }).has_value());

  auto [stop_tx, stop_rx] = base::oneshot<ProgrammaticOutcome>();
  EXPECT_FALSE(programmatic->handle(p::Stop{id, "secret", std::move(stop_tx)}, false).value());
  EXPECT_EQ(code_of(stop_rx.recv().value()), "cancelled");
}

TEST(ProgrammaticIds, StartsWhoseMicrophoneFailedTakeAnIdToo) {
  support::TempDir dir;
  dictation::audio::write_wav(dir.path() / "tone.wav", 48000, std::vector<float>(48000 * 4, 0.2F));
  auto opens = std::make_shared<std::atomic<bool>>(false);
  auto tried = std::make_shared<std::atomic<int>>(0);
  dictation::audio::OwnerOptions options;
  options.track_language = false;  // the language watch would fetch its model
  options.seams.opener = std::make_shared<const ::tavrin::audio::DictationMicrophone::Opener>(
      [opens, tried, path = dir.path() / "tone.wav"](const ::tavrin::audio::MicrophoneRequest&) -> ::tavrin::audio::OpenOutcome {
        ++*tried;
        if (!opens->load()) return ::tavrin::audio::OpenFailed{"no such microphone"};
        auto stream = ::tavrin::audio::fixture::open_fixture(path);
        if (!stream) return ::tavrin::audio::OpenFailed{stream.error()};
        return ::tavrin::audio::Opened{std::move(*stream)};
      });
  auto owner = dictation::audio::AudioOwner::start(std::move(options));
  ASSERT_TRUE(owner.has_value());
  auto [tx, rx] = base::unbounded_channel<parakeet::WorkerOutcome>();
  auto workers = parakeet::DictationWorkers::start(nullptr, parakeet::PasteSink{}, std::move(tx));
  Programmatic programmatic(**owner, workers, nullptr);
  auto [events_tx, events_rx] = base::unbounded_channel<LevelEvent>();
  ASSERT_TRUE(support::eventually([&] { return tried->load() > 0; }));  // the first open has failed
  EXPECT_EQ(programmatic.start(events_tx, "api", "secret").error().message, "microphone-unavailable");
  EXPECT_FALSE(programmatic.active());

  opens->store(true);
  for (int i = 0; i < 1500 && (*owner)->shared().sample_rate.load() == 0; ++i) std::this_thread::sleep_for(20ms);
  auto started = programmatic.start(events_tx, "api", "secret");
  ASSERT_TRUE(started.has_value()) << started.error().message;
  EXPECT_EQ(started->dictation_id, 2U);
}

// A stop that comes after a break in the stream ended the capture, before the controller read
// the microphone's notice: the audio the notice kept is transcribed; a capture lost before any
// of its audio arrived fails as a lost microphone.
TEST(ProgrammaticStop, TakesTheAudioABreakInTheStreamKept) {
  dictation::audio::ScriptedStream script;
  auto owner = script.owner();
  std::uint64_t host = 1'000'000'000'000ULL;
  auto [tx, rx] = base::unbounded_channel<parakeet::WorkerOutcome>();
  auto workers = parakeet::DictationWorkers::start(nullptr, parakeet::PasteSink{}, std::move(tx));
  ScriptedTranscriber transcriber{"  spoken words "};
  Programmatic programmatic(*owner, workers, &transcriber, base::steady_clock(), [&host] { return host; });
  auto [events_tx, events_rx] = base::unbounded_channel<LevelEvent>();
  const auto stop_now = [&](std::uint64_t id) {
    auto [reply, answer] = base::oneshot<ProgrammaticOutcome>();
    EXPECT_TRUE(programmatic.stop(id, "secret", std::move(reply)).has_value());
    for (int turn = 0; turn < 250; ++turn) {
      if (auto got = answer.try_recv()) return std::move(*got);
      if (auto outcome = rx.recv_timeout(20ms)) programmatic.on_outcome(*outcome);
    }
    return ProgrammaticOutcome(ProgrammaticFailed{"no reply", {}});
  };
  const auto wait_idle = [&] {
    for (int i = 0; i < 6000 && owner->shared().busy.load(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(owner->shared().busy.load());
  };
  base::log::Capture log;

  for (int k = 0; k < 50; ++k) script.send(host += 10 * dictation::audio::kMs);
  auto cut = programmatic.start(events_tx, "api", "secret");
  ASSERT_TRUE(cut.has_value()) << cut.error().message;
  for (int k = 0; k < 40; ++k) script.send(host += 10 * dictation::audio::kMs);
  script.send(host += 310 * dictation::audio::kMs);  // 300 ms missing
  wait_idle();
  const auto outcome = stop_now(cut->dictation_id);
  ASSERT_TRUE(std::holds_alternative<ProgrammaticTranscribed>(outcome)) << code_of(outcome);
  EXPECT_EQ(transcriber.submitted, (std::vector<std::size_t>{7200 + 6400}));
  EXPECT_EQ(std::get<ProgrammaticTranscribed>(outcome).duration_ms, 850U);

  // Started after the newest buffer; the stream fails before another arrives.
  auto lost = programmatic.start(events_tx, "api", "secret");
  ASSERT_TRUE(lost.has_value()) << lost.error().message;
  script.fail();
  wait_idle();
  EXPECT_EQ(code_of(stop_now(lost->dictation_id)), "microphone-lost");
  const auto ended = log.find("programmatic dictation ended");
  ASSERT_EQ(ended.size(), 2U);
  EXPECT_EQ(*ended[0].field("outcome"), "transcribed");
  EXPECT_EQ(*ended[1].field("outcome"), "mic-lost");
  EXPECT_EQ(transcriber.submitted.size(), 1U);
}

TEST(ProgrammaticLevels, BlockLevels) {
  EXPECT_EQ(block_levels({}).rms_db, -120.0F);
  const std::vector<float> zeros(100, 0.0F);
  EXPECT_EQ(block_levels(zeros).peak_db, -120.0F);
  const std::vector<float> half(100, 0.5F);
  EXPECT_NEAR(block_levels(half).rms_db, -6.02F, 0.01F);
  EXPECT_NEAR(block_levels(half).peak_db, -6.02F, 0.01F);
  const std::vector<float> nan(4, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(block_levels(nan).peak_db, -120.0F);
}

}  // namespace
}  // namespace tavrin::recognition
