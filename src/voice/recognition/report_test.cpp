#include "recognition/report.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "base/log.hpp"
#include "base/wall_clock.hpp"
#include "dictation/audio/audio_fixture_test.hpp"
#include "feedback/feedback.hpp"
#include "recognition/hud.hpp"
#include "recognition/scripted_transcriber_test.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::recognition {
namespace {

using namespace std::chrono_literals;
namespace ev = desktop::events;
namespace mic = ::tavrin::audio;
using dictation::audio::kMs;
using kivra_hud::HudUpdate;
using Lines = std::vector<std::string>;
using Answer = std::expected<dictation::TranscriptionAnswer, dictation::Error>;

constexpr const char* kDevice = "Fixture Mic";
constexpr const char* kPressCtrlV =
    "Tavrin could not paste into the focused window. Press Ctrl+V to paste the dictation; it is also in History.";

using testing::ScriptedTranscriber;

std::string describe(const HudUpdate& update) {
  using K = HudUpdate::Kind;
  switch (update.kind) {
    case K::recording_started: return "recording_started";
    case K::level: return "level";
    case K::recording_ended: return "recording_ended";
    case K::recording_cancelled: return "recording_cancelled";
    case K::failed: return "failed";
    case K::job_queued: return "job_queued " + std::to_string(update.sequence);
    case K::job_transcribing: return "job_transcribing " + std::to_string(update.sequence);
    case K::job_finished: return "job_finished " + std::to_string(update.sequence);
    case K::job_failed: return "job_failed " + std::to_string(update.sequence);
    case K::job_on_clipboard: return "job_on_clipboard " + std::to_string(update.sequence) + ": " + update.message.value_or("");
    default: break;
  }
  return "?";
}

std::string describe(const feedback::FeedbackMessage& message) {
  using M = feedback::MessageKind;
  switch (message.kind) {
    case M::Cue: return "cue " + std::to_string(message.payload);
    case M::ArmStart: return "arm start";
    case M::Withdraw: return "withdraw";
    case M::PrepareOutput: return "prepare output";
    default: return "other";
  }
}

// The event log, the HUD and the sounds as short lines: "state listening", "dictation
// discarded reason=mouse", "dictation failed: <text>", "job_queued 0", "cue 4".
class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    feedback::publish_settings(false, 0, app_settings::SoundSet::classic);  // observed, never heard
    feedback::observe([this](const feedback::FeedbackMessage& message) {
      std::lock_guard lock(mutex);
      sounds.push_back(describe(message));
    });
    auto writer = ev::EventWriter::spawn(dir.path() / "live.ndjson");
    ASSERT_TRUE(writer.has_value());
    events.emplace(std::move(*writer));
    out.emplace(Reporting{*events, hud, kDevice, false});
  }
  void TearDown() override {
    feedback::observe(nullptr);
    feedback::publish_settings(saved_effects, saved_volume, app_settings::SoundSet(saved_theme));
    workers.reset();
    owner.reset();
  }

  void start_workers(std::shared_ptr<dictation::Transcriber> with = nullptr) {
    transcriber = std::move(with);
    auto [tx, rx] = base::unbounded_channel<parakeet::WorkerOutcome>();
    outcomes.emplace(std::move(rx));
    parakeet::PasteSink sink;
    sink.paste = [](std::string_view, bool, const std::function<bool()>&) -> base::Result<paste::Delivery> { return {}; };
    sink.paste_meeting = []() -> base::Result<void> { return std::unexpected(base::Report("no meeting yet")); };
    workers.emplace(parakeet::DictationWorkers::start(nullptr, std::move(sink), std::move(tx)));
  }
  void start_owner(const std::vector<float>& samples) {
    dictation::audio::write_wav(dir.path() / "mic.wav", 48000, samples);
    owner = dictation::audio::owner_on(dir.path() / "mic.wav");
    std::this_thread::sleep_for(600ms);  // the pre-roll fills
  }
  DictationParts parts() { return {*owner, *workers, transcriber.get()}; }

  // What was reported since the last call.
  Lines records() {
    EXPECT_TRUE(events->flush(2s).has_value());
    std::istringstream file(support::read_file(dir.path() / "live.ndjson"));
    Lines lines;
    std::string line;
    for (std::size_t index = 0; std::getline(file, line); ++index) {
      if (index < records_read) continue;
      ++records_read;
      auto event = ev::parse_event(line);
      if (!event) {
        ADD_FAILURE() << line;
        continue;
      }
      EXPECT_GE(event->timestamp_ms(), test_start_ms);
      EXPECT_LE(event->timestamp_ms(), base::unix_time_ms());
      if (const auto* state = std::get_if<ev::event::State>(&*event)) {
        EXPECT_EQ(state->device, kDevice);
        lines.push_back("state " + std::string(state->state == ev::ListenerState::listening      ? "listening"
                                               : state->state == ev::ListenerState::dictating    ? "dictating"
                                               : state->state == ev::ListenerState::transcribing ? "transcribing"
                                                                                                 : "other"));
      } else if (const auto* d = std::get_if<ev::event::Dictation>(&*event)) {
        const auto json = ev::event_json(*event);
        std::string text = "dictation ";
        if (d->phase.failed) {
          text += "failed: " + *d->phase.failed;
        } else {
          const auto from = json.find("\"phase\":\"") + 9;
          text += json.substr(from, json.find('"', from) - from);
        }
        if (!d->text.empty()) text += " text=" + d->text;
        if (d->reason) text += " reason=" + *d->reason;
        lines.push_back(text);
      } else {
        lines.push_back("other record");
      }
    }
    return lines;
  }
  Lines hud_updates() {
    Lines lines;
    while (auto update = hud_rx.try_recv()) lines.push_back(describe(*update));
    return lines;
  }
  Lines played() {
    std::lock_guard lock(mutex);
    return std::exchange(sounds, {});
  }

  const bool saved_effects = feedback::sounds_on();
  const float saved_volume = feedback::volume();
  const std::uint8_t saved_theme = feedback::theme_byte();
  const std::uint64_t test_start_ms = base::unix_time_ms();
  support::TempDir dir;
  std::mutex mutex;
  Lines sounds;
  std::optional<ev::EventWriter> events;
  std::size_t records_read = 0;
  std::pair<kivra_hud::HudSender, base::Receiver<HudUpdate>> hud_channel = base::channel<HudUpdate>(64);
  std::optional<kivra_hud::HudSender> hud{hud_channel.first};
  base::Receiver<HudUpdate>& hud_rx = hud_channel.second;
  std::optional<Reporting> out;
  std::shared_ptr<dictation::Transcriber> transcriber;
  std::optional<base::Receiver<parakeet::WorkerOutcome>> outcomes;
  std::optional<parakeet::DictationWorkers> workers;
  std::unique_ptr<dictation::audio::AudioOwner> owner;
};

TEST_F(Reports, DiscardAndCancelActionsDropTheRecording) {
  start_owner(dictation::audio::speech_48k(dir.path()));
  start_workers();
  using A = ShortcutAction;
  struct Row {
    A action;
    Lines records, hud, sounds;
  };
  const Lines listening = {"state listening"};
  const Row rows[] = {
      {A::discard_key, {"dictation discarded reason=key", "state listening"}, {"recording_ended"}, {"withdraw"}},
      {A::discard_hid_key, {"dictation discarded reason=hid-key", "state listening"}, {"recording_ended"}, {"withdraw"}},
      {A::discard_mouse, {"dictation discarded reason=mouse", "state listening"}, {"recording_ended"}, {"withdraw"}},
      {A::discard_extra_modifier,
       {"dictation discarded reason=extra-modifier", "state listening"},
       {"recording_ended"},
       {"withdraw"}},
      {A::drop, {"dictation discarded", "state listening"}, {"recording_ended"}, {"withdraw"}},
      {A::cancel, {"dictation cancelled", "state listening"}, {"recording_cancelled"}, {"withdraw"}},
      {A::cancel_by_request, {"dictation cancelled", "state listening"}, {"recording_cancelled"}, {"withdraw", "cue 4"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(int(row.action));
    ASSERT_EQ(owner->begin(mic::instant::host_now_ns()), true);
    auto taken = handle_shortcut_action(row.action, mic::instant::host_now_ns(), parts(), std::nullopt, *out);
    ASSERT_TRUE(taken.has_value()) << taken.error().alternate();
    EXPECT_TRUE(*taken);
    EXPECT_FALSE(owner->shared().busy.load());  // the audio owner dropped the recording
    EXPECT_EQ(records(), row.records);
    EXPECT_EQ(hud_updates(), row.hud);
    EXPECT_EQ(played(), row.sounds);
  }
  auto none = handle_shortcut_action(A::none, mic::instant::host_now_ns(), parts(), std::nullopt, *out);
  EXPECT_EQ(none, false);
  EXPECT_EQ(records(), Lines{});
}

// The HUD gets its window ready while the microphone answers: a start runs the link's ahead
// before the audio owner is asked and before the HUD hears of the recording; other actions do
// not run it.
TEST_F(Reports, AStartReadiesTheHudBeforeTheMicrophoneIsAsked) {
  start_owner(dictation::audio::speech_48k(dir.path()));
  start_workers();
  hud::MainLoopLink link;
  struct Seen {
    bool owner_busy, hud_told;
  };
  std::vector<Seen> seen;
  link.install_ahead([&] { seen.push_back({owner->shared().busy.load(), hud_rx.try_recv().has_value()}); });
  out->hud_link = &link;
  ASSERT_EQ(handle_shortcut_action(ShortcutAction::start, mic::instant::host_now_ns(), parts(), std::nullopt, *out), true);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_FALSE(seen[0].owner_busy) << "ahead of the microphone's answer";
  EXPECT_FALSE(seen[0].hud_told) << "ahead of the HUD's message";
  EXPECT_EQ(hud_updates(), Lines{"recording_started"});
  ASSERT_EQ(handle_shortcut_action(ShortcutAction::cancel, mic::instant::host_now_ns(), parts(), std::nullopt, *out), true);
  EXPECT_EQ(seen.size(), 1U);
  out->hud_link = nullptr;
}

// No cloud session: every kept recording is refused, with the error sound, and a stop request
// is told why.
TEST_F(Reports, WithoutACloudSessionEveryKeptRecordingFails) {
  start_owner(dictation::audio::speech_48k(dir.path()));
  start_workers();
  for (int take = 0; take < 2; ++take) {
    SCOPED_TRACE(take);
    if (take == 1) std::this_thread::sleep_for(600ms);
    const std::uint64_t t = mic::instant::host_now_ns();
    ASSERT_EQ(handle_shortcut_action(ShortcutAction::start, t, parts(), std::nullopt, *out), true);
    EXPECT_EQ(records(), (Lines{"dictation started", "state dictating"}));
    EXPECT_EQ(hud_updates(), Lines{"recording_started"});
    EXPECT_EQ(played(), Lines{"arm start"});
    dictation::audio::sleep_until_host(t + 300 * kMs);
    ASSERT_TRUE(owner->mark_held(t + 300 * kMs).has_value());
    dictation::audio::sleep_until_host(t + 2000 * kMs);
    dictation::StopOutcome outcome;
    if (take == 0) {
      auto stopped = stop_and_hand_off(t + 2000 * kMs, parts(), "Editor", *out);
      ASSERT_TRUE(stopped.has_value()) << stopped.error().alternate();
      outcome = *stopped;
      const auto reply = stop_reply(outcome, "stopped");
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error(), (CodedError{"failed", "couldn't transcribe it: dictation worker is unavailable"}));
    } else {
      ASSERT_EQ(handle_shortcut_action(ShortcutAction::stop, t + 2000 * kMs, parts(), "Editor", *out), true);
    }
    EXPECT_EQ(records(), (Lines{"state transcribing", "dictation transcribing",
                                "dictation failed: dictation worker is unavailable", "state listening"}));
    EXPECT_EQ(hud_updates(), Lines{"failed"});
    EXPECT_EQ(played(), (Lines{"cue 2", "cue 0"}));  // the stop cue at the release
  }
}

// A kept recording is queued and its job's updates reach the HUD under its sequence number;
// released while idle, the start only warms the output and the stop that confirms the hold
// plays the start cue.
TEST_F(Reports, QueuedJobIsFollowedToItsPaste) {
  start_owner(dictation::audio::speech_48k(dir.path()));
  start_workers(std::make_shared<ScriptedTranscriber>("hello world"));
  out->release_while_idle = true;
  const std::uint64_t t = mic::instant::host_now_ns();
  ASSERT_EQ(handle_shortcut_action(ShortcutAction::start, t, parts(), std::nullopt, *out), true);
  EXPECT_EQ(played(), Lines{"prepare output"});
  records();
  hud_updates();
  dictation::audio::sleep_until_host(t + 2000 * kMs);
  auto stopped = stop_and_hand_off(t + 2000 * kMs, parts(), "Editor", *out);
  ASSERT_TRUE(stopped.has_value()) << stopped.error().alternate();
  ASSERT_TRUE(std::holds_alternative<dictation::Queued>(*stopped));
  const std::uint64_t sequence = std::get<dictation::Queued>(*stopped).sequence;
  EXPECT_EQ(stop_reply(*stopped, "transcribing"), (ListenerAnswer{ListenerReply{"transcribing", true}}));
  EXPECT_EQ(played(), (Lines{"cue 2", "cue 1"}));
  EXPECT_EQ(hud_updates(), Lines{"job_queued " + std::to_string(sequence)});
  const Lines stop_records = records();
  ASSERT_EQ(stop_records.size(), 3U);
  EXPECT_EQ(Lines(stop_records.begin(), stop_records.begin() + 2), (Lines{"state transcribing", "dictation transcribing"}));

  while (auto outcome = outcomes->recv_timeout(10s)) {
    ASSERT_TRUE(report_outcome(*outcome, *out).has_value());
    if (!std::holds_alternative<parakeet::Transcribing>(*outcome)) break;
  }
  const std::string n = std::to_string(sequence);
  EXPECT_EQ(hud_updates(), (Lines{"job_transcribing " + n, "job_finished " + n}));
  // The words went with the paste; the log keeps none of them.
  EXPECT_EQ(records(), Lines{"dictation pasted"});
  EXPECT_EQ(played(), Lines{"cue 3"});
  ASSERT_TRUE(emit_state_for_queue(*out, false, *workers->queue_state()).has_value());
  EXPECT_EQ(records(), Lines{"state listening"});
}

TEST_F(Reports, StopWithoutAudioOrWithSilence) {
  start_owner(std::vector<float>(48000 * 4, 0.0F));
  start_workers(std::make_shared<ScriptedTranscriber>("hello world"));
  // Nothing was recording: nothing recorded, and no "transcribing" state.
  auto nothing = stop_and_hand_off(mic::instant::host_now_ns(), parts(), std::nullopt, *out);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(std::holds_alternative<dictation::NothingRecorded>(*nothing));
  EXPECT_EQ(records(), (Lines{"dictation discarded", "state listening"}));
  EXPECT_EQ(hud_updates(), Lines{"recording_ended"});
  EXPECT_EQ(played(), Lines{"withdraw"});

  // Digital silence: discarded on the computer.
  const std::uint64_t t = mic::instant::host_now_ns();
  ASSERT_EQ(handle_shortcut_action(ShortcutAction::start, t, parts(), std::nullopt, *out), true);
  records();
  hud_updates();
  played();
  dictation::audio::sleep_until_host(t + 300 * kMs);
  ASSERT_TRUE(owner->mark_held(t + 300 * kMs).has_value());
  dictation::audio::sleep_until_host(t + 1500 * kMs);
  support::ScopedEnv data("TAVRIN_APPLICATION_SUPPORT_DIR", dir.path().string());
  support::ScopedEnv keep("TAVRIN_RETAIN_DICTATION_AUDIO", "3");
  auto silent = stop_and_hand_off(t + 1500 * kMs, parts(), std::nullopt, *out);
  ASSERT_TRUE(silent.has_value());
  EXPECT_TRUE(std::holds_alternative<dictation::Discarded>(*silent));
  // Kept for diagnosis as near-silent audio.
  std::vector<std::string> retained;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "diagnostic-dictation-audio"))
    retained.push_back(entry.path().filename().string());
  ASSERT_EQ(retained.size(), 1U);
  EXPECT_TRUE(retained[0].ends_with("-near-silent.wav")) << retained[0];
  EXPECT_EQ(records(), (Lines{"dictation discarded", "state listening"}));
  EXPECT_EQ(hud_updates(), Lines{"recording_ended"});
  EXPECT_EQ(played(), Lines{"cue 2"});
}

// The log keeps each outcome's phase, never its words (they went with the paste).
TEST_F(Reports, WorkerOutcomes) {
  using dictation::JobMode;
  struct Row {
    parakeet::WorkerOutcome outcome;
    Lines records, sounds, hud;
    bool logged = false;
  };
  const Row rows[] = {
      {parakeet::Transcribed{" \n\t ", 1, JobMode::paste}, {"dictation discarded"}, {}, {"job_finished 1"}},
      {parakeet::Transcribed{"hello", 2, JobMode::paste}, {"dictation pasted"}, {"cue 3"}, {"job_finished 2"}},
      {parakeet::Transcribed{"hello", 3, JobMode::print}, {"dictation printed"}, {"cue 3"}, {"job_finished 3"}},
      {parakeet::Transcribed{"hello", 8, JobMode::paste, paste::Delivery::left_on_clipboard},
       {"dictation on_clipboard"},
       {"cue 3"},
       {"job_on_clipboard 8: " + std::string(kPressCtrlV)}},
      {parakeet::Transcribed{"hello", 4, JobMode::programmatic}, {}, {}, {}},
      {parakeet::Failed{"boom", 5, JobMode::paste}, {"dictation failed: boom"}, {"cue 0"}, {"job_failed 5"}, true},
      {parakeet::WorkerError{"no account"}, {"dictation failed: no account"}, {"cue 0"}, {"failed"}, true},
      {parakeet::Transcribing{6}, {}, {}, {"job_transcribing 6"}},
      {parakeet::Cancelled{7}, {}, {}, {}},
      {parakeet::PasteLastFinished{false, "again", false}, {"dictation repasted"}, {}, {}},
      {parakeet::PasteLastFinished{false, "notes", true}, {"dictation meeting_pasted"}, {}, {}},
      {parakeet::PasteLastFinished{false, "again", false, paste::Delivery::left_on_clipboard},
       {"dictation on_clipboard"},
       {},
       {"job_on_clipboard 0: " + std::string(kPressCtrlV)}},
      {parakeet::PasteLastFinished{true, "no previous transcript is available", false},
       {"dictation failed: no previous transcript is available"},
       {"cue 0"},
       {}},
      // A text that waits for the desktop's consent says so, and its phase comes with the answer.
      {parakeet::Transcribed{"hello", 9, JobMode::paste, paste::Delivery::awaiting_consent},
       {},
       {"cue 3"},
       {"job_on_clipboard 9: " + std::string(kAwaitingConsent)}},
      {parakeet::PasteLastFinished{false, "again", false, paste::Delivery::awaiting_consent},
       {},
       {},
       {"job_on_clipboard 0: " + std::string(kAwaitingConsent)}},
      {parakeet::ConsentAnswered{"hello", 9, std::nullopt, false}, {"dictation pasted"}, {}, {}},
      {parakeet::ConsentAnswered{"again", 10, std::nullopt, true}, {"dictation repasted"}, {}, {}},
      {parakeet::ConsentAnswered{"hello", 9, "could not create keyboard event", false},
       {"dictation failed: could not create keyboard event"},
       {"cue 0"},
       {"job_on_clipboard 0: " + std::string(kPressCtrlV)},
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.outcome.index());
    base::log::Capture log;
    ASSERT_TRUE(report_outcome(row.outcome, *out).has_value());
    EXPECT_EQ(records(), row.records);
    EXPECT_EQ(played(), row.sounds);
    EXPECT_EQ(hud_updates(), row.hud);
    const auto failed = log.find("dictation failed");
    ASSERT_EQ(failed.size(), row.logged ? 1U : 0U);
    if (row.logged) {
      EXPECT_EQ(failed[0].level, base::log::Level::error);
      EXPECT_EQ(failed[0].target, "tavrin::recognition");
      EXPECT_EQ(failed[0].field("error"), row.records[0].substr(std::string("dictation failed: ").size()));
    }
  }
}

TEST_F(Reports, PasteLastAndNotices) {
  start_owner(dictation::audio::speech_48k(dir.path()));
  start_workers();
  // Queued: the worker answers it later.
  ASSERT_EQ(handle_shortcut_action(ShortcutAction::paste_meeting, 0, parts(), std::nullopt, *out), true);
  EXPECT_EQ(played(), Lines{"withdraw"});
  const Lines queued = records();
  ASSERT_EQ(queued.size(), 1U);
  EXPECT_TRUE(queued[0].starts_with("state ")) << queued[0];
  auto answered = outcomes->recv_timeout(10s);
  ASSERT_TRUE(answered.has_value());
  const auto* finished = std::get_if<parakeet::PasteLastFinished>(&*answered);
  ASSERT_NE(finished, nullptr);
  EXPECT_TRUE(finished->meeting);

  // Refused once the workers are gone.
  workers->shutdown();
  ASSERT_EQ(handle_shortcut_action(ShortcutAction::paste_last, 0, parts(), std::nullopt, *out), true);
  EXPECT_EQ(played(), (Lines{"withdraw", "cue 0"}));
  EXPECT_EQ(records(), (Lines{"dictation failed: dictation worker is unavailable", "state listening"}));
  EXPECT_EQ(hud_updates(), Lines{});

  ASSERT_TRUE(report_notice("Microphone audio was interrupted for 300 ms.", *workers->queue_state(), *out).has_value());
  EXPECT_EQ(played(), Lines{"cue 0"});
  EXPECT_EQ(records(), (Lines{"dictation failed: Microphone audio was interrupted for 300 ms.", "state listening"}));
  EXPECT_EQ(hud_updates(), Lines{"failed"});
}

TEST_F(Reports, ControlStartPlaysTheStartCueOnceTheHoldIsConfirmed) {
  start_owner(dictation::audio::speech_48k(dir.path()));
  ASSERT_EQ(owner->begin(mic::instant::host_now_ns()), true);
  ASSERT_TRUE(after_control_start(*owner, false).has_value());
  EXPECT_EQ(played(), Lines{});  // confirmed, but the caller asked for no cue
  ASSERT_TRUE(owner->cancel().has_value());
  ASSERT_EQ(owner->begin(mic::instant::host_now_ns()), true);
  ASSERT_TRUE(after_control_start(*owner, true).has_value());
  EXPECT_EQ(played(), Lines{"cue 1"});
  ASSERT_TRUE(after_control_start(*owner, true).has_value());
  EXPECT_EQ(played(), Lines{});  // held already
}

TEST(StopReply, EachOutcomeHasItsAnswer) {
  using dictation::StopOutcome;
  struct Row {
    StopOutcome outcome;
    ListenerAnswer reply;
  };
  const Row rows[] = {
      {dictation::NothingRecorded{},
       std::unexpected(CodedError{"discarded", "too short, discarded: no audio was recorded yet (the microphone may "
                                               "still have been opening)"})},
      {dictation::Discarded{},
       std::unexpected(CodedError{"discarded", "the recording was silent, discarded; nothing to transcribe"})},
      {dictation::Queued{4}, ListenerReply{"stopped dictation", true}},
      {dictation::StopFailed{"dictation queue is full"},
       std::unexpected(CodedError{"failed", "couldn't transcribe it: dictation queue is full"})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.outcome.index());
    EXPECT_EQ(stop_reply(row.outcome, "stopped dictation"), row.reply);
  }
}

}  // namespace
}  // namespace tavrin::recognition
