#include "recognition/report.hpp"

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "base/wall_clock.hpp"
#include "desktop/i18n.hpp"
#include "feedback/feedback.hpp"
#include "recognition/hud.hpp"

namespace tavrin::recognition {

namespace {

namespace ev = desktop::events;
using Kind = kivra_hud::HudUpdate::Kind;
using Word = ev::DictationPhaseWord;
constexpr const char* kReportTarget = "tavrin::recognition";

base::Result<void> owner_error(const dictation::Error& error) { return std::unexpected(base::Report(error)); }

base::Result<void> append_dictation(Reporting& out, ev::DictationPhase phase, std::string text = {},
                                    std::optional<std::string> reason = std::nullopt) {
  return out.events.send(ev::event::Dictation{base::unix_time_ms(), std::move(phase), std::move(text), std::nullopt,
                                              std::move(reason)});
}

base::Result<void> append_word(Reporting& out, Word word, std::string text = {},
                               std::optional<std::string> reason = std::nullopt) {
  return append_dictation(out, ev::DictationPhase{word, std::nullopt}, std::move(text), std::move(reason));
}

base::Result<void> append_state(Reporting& out, ev::ListenerState state) {
  return out.events.send(ev::event::State{base::unix_time_ms(), state, out.device});
}

// Message 8: the recording ended without audio, was cancelled or was dropped, so an armed start
// sound must not be heard.
void withdraw_start_cue() { feedback::post({feedback::MessageKind::Withdraw, 0, 0}); }

bool queue_busy(dictation::QueueState& queue) {
  std::lock_guard lock(queue.mutex);
  return !queue.in_flight.empty() || queue.pending_requests != 0;
}

std::optional<std::string> discard_reason(ShortcutAction action) {
  switch (action) {
    case ShortcutAction::discard_key: return "key";
    case ShortcutAction::discard_hid_key: return "hid-key";
    case ShortcutAction::discard_mouse: return "mouse";
    case ShortcutAction::discard_extra_modifier: return "extra-modifier";
    default: return std::nullopt;
  }
}

base::Result<bool> start_recording(std::uint64_t time_ns, DictationParts parts, Reporting& out) {
  // The microphone's answer takes a while: the HUD gets its window ready meanwhile.
  if (out.hud) hud::ahead_of_start(out.hud_link);
  auto began = parts.owner.begin(time_ns);
  if (!began) return std::unexpected(base::Report(began.error()));
  if (!*began) return false;
  // Released while idle, the microphone still has to open: the start cue waits for the capture
  // (cue 1 then), and only the output is warmed now.
  if (out.release_while_idle) {
    feedback::prepare_output();
  } else {
    feedback::arm_start();
  }
  if (!queue_busy(*parts.workers.queue_state())) parts.workers.prepare_paste();
  if (auto written = append_word(out, Word::started); !written) return std::unexpected(written.error());
  send_hud(out, {Kind::recording_started});
  if (auto written = append_state(out, ev::ListenerState::dictating); !written) return std::unexpected(written.error());
  return true;
}

base::Result<void> paste_last(bool meeting, DictationParts parts, Reporting& out) {
  withdraw_start_cue();
  if (auto dropped = parts.owner.cancel(); !dropped) return owner_error(dropped.error());
  if (auto queued = parts.workers.queue_paste_last(meeting); !queued) {
    feedback::play(feedback::FeedbackCue::Error);
    if (auto written = record_failure(out, queued.error().message()); !written) return written;
  }
  return emit_state_for_queue(out, false, *parts.workers.queue_state());
}

}  // namespace

void send_hud(Reporting& out, kivra_hud::HudUpdate update) {
  if (out.hud) hud::post(*out.hud, update, out.hud_link);
}

base::Result<void> record_failure(Reporting& out, const std::string& text) {
  return append_dictation(out, ev::DictationPhase::failure(text));
}

base::Result<void> emit_state(Reporting& out, bool shortcut_records, bool busy) {
  const auto state = shortcut_records ? ev::ListenerState::dictating
                     : busy           ? ev::ListenerState::transcribing
                                      : ev::ListenerState::listening;
  return append_state(out, state);
}

base::Result<void> emit_state_for_queue(Reporting& out, bool shortcut_records, dictation::QueueState& queue) {
  return emit_state(out, shortcut_records, queue_busy(queue));
}

base::Result<bool> handle_shortcut_action(ShortcutAction action, std::uint64_t time_ns, DictationParts parts,
                                          const dictation::Destination& destination, Reporting& out) {
  switch (action) {
    case ShortcutAction::start: return start_recording(time_ns, parts, out);
    case ShortcutAction::stop: {
      auto stopped = stop_and_hand_off(time_ns, parts, destination, out);
      if (!stopped) return std::unexpected(stopped.error());
      return true;
    }
    case ShortcutAction::discard_key:
    case ShortcutAction::discard_hid_key:
    case ShortcutAction::discard_mouse:
    case ShortcutAction::discard_extra_modifier:
    case ShortcutAction::drop:
    case ShortcutAction::cancel:
    case ShortcutAction::cancel_by_request: {
      const bool cancel = action == ShortcutAction::cancel || action == ShortcutAction::cancel_by_request;
      withdraw_start_cue();
      if (action == ShortcutAction::cancel_by_request) feedback::play(feedback::FeedbackCue::Cancel);
      if (auto dropped = parts.owner.cancel(); !dropped) return std::unexpected(base::Report(dropped.error()));
      if (cancel) {
        if (auto written = append_word(out, Word::cancelled); !written) return std::unexpected(written.error());
        send_hud(out, {Kind::recording_cancelled});
      } else {
        if (auto written = append_word(out, Word::discarded, {}, discard_reason(action)); !written)
          return std::unexpected(written.error());
        send_hud(out, {Kind::recording_ended});
      }
      if (auto written = append_state(out, ev::ListenerState::listening); !written)
        return std::unexpected(written.error());
      return true;
    }
    case ShortcutAction::paste_last:
    case ShortcutAction::paste_meeting: {
      if (auto done = paste_last(action == ShortcutAction::paste_meeting, parts, out); !done)
        return std::unexpected(done.error());
      return true;
    }
    case ShortcutAction::none: break;
  }
  return false;
}

namespace {

// Queues what a stopped take kept and reports it, or reports why nothing was kept.
base::Result<dictation::StopOutcome> hand_off_stopped(dictation::StoppedRecording& stopped, DictationParts parts,
                                                      const dictation::Destination& destination, Reporting& out,
                                                      std::optional<base::OneshotSender<dictation::PrintReply>> print) {
  dictation::StopOutcome outcome;
  if (auto* audio = std::get_if<dictation::CapturedAudio>(&stopped.result)) {
    if (auto written = append_state(out, ev::ListenerState::transcribing); !written)
      return std::unexpected(written.error());
    if (auto written = append_word(out, Word::transcribing); !written) return std::unexpected(written.error());
    const auto mode = print ? dictation::JobMode::print : dictation::JobMode::paste;
    auto queued = dictation::enqueue_job(parts.workers, parts.transcriber, std::move(*audio), mode, destination,
                                         std::move(print));
    if (queued) {
      send_hud(out, kivra_hud::HudUpdate::job(Kind::job_queued, *queued));
      outcome = dictation::Queued{*queued};
    } else {
      feedback::play(feedback::FeedbackCue::Error);
      if (auto written = record_failure(out, queued.error().message()); !written) return std::unexpected(written.error());
      send_hud(out, kivra_hud::HudUpdate::failure(Kind::failed, 0, queued.error().message()));
      outcome = dictation::StopFailed{queued.error().message()};
    }
  } else {
    if (auto written = append_word(out, Word::discarded); !written) return std::unexpected(written.error());
    send_hud(out, {Kind::recording_ended});
    if (std::holds_alternative<dictation::Discarded>(stopped.result)) {
      outcome = dictation::Discarded{};
    } else {
      outcome = dictation::NothingRecorded{};
      withdraw_start_cue();
    }
  }
  if (auto written = emit_state_for_queue(out, false, *parts.workers.queue_state()); !written)
    return std::unexpected(written.error());
  return outcome;
}

}  // namespace

base::Result<dictation::StopOutcome> stop_and_hand_off(std::uint64_t stop_ns, DictationParts parts,
                                                       const dictation::Destination& destination, Reporting& out,
                                                       std::optional<base::OneshotSender<dictation::PrintReply>> print) {
  auto stopped = dictation::stop_recording(parts.owner, stop_ns, parts.detect);
  if (!stopped) return std::unexpected(base::Report(stopped.error()));
  if (stopped->hold_confirmed && out.release_while_idle) feedback::play(feedback::FeedbackCue::Start);
  return hand_off_stopped(*stopped, parts, destination, out, std::move(print));
}

base::Result<dictation::StopOutcome> hand_off_kept(dictation::Gated gated, DictationParts parts,
                                                   const dictation::Destination& destination, Reporting& out) {
  dictation::StoppedRecording stopped{false, std::move(gated)};
  return hand_off_stopped(stopped, parts, destination, out, std::nullopt);
}

ListenerAnswer stop_reply(const dictation::StopOutcome& outcome, std::string_view success) {
  namespace i18n = desktop::i18n;
  auto refused = [](std::string code, std::string message) -> ListenerAnswer {
    return std::unexpected(CodedError{std::move(code), std::move(message)});
  };
  if (std::holds_alternative<dictation::NothingRecorded>(outcome))
    return refused("discarded", std::string(i18n::translate("too short, discarded: no audio was recorded yet (the "
                                                            "microphone may still have been opening)")));
  if (std::holds_alternative<dictation::Discarded>(outcome))
    return refused("discarded", std::string(i18n::translate("the recording was silent, discarded; nothing to transcribe")));
  if (const auto* failed = std::get_if<dictation::StopFailed>(&outcome))
    return refused("failed", i18n::translate_with("couldn't transcribe it: {}", failed->text));
  return ListenerReply{std::string(success), true};
}

base::Result<void> report_outcome(const parakeet::WorkerOutcome& outcome, Reporting& out) {
  using dictation::JobMode;
  const auto fail = [&](const std::string& text) {
    BASE_ERROR(kReportTarget, "dictation failed", {"error", text});
    feedback::play(feedback::FeedbackCue::Error);
    return record_failure(out, text);
  };
  if (const auto* done = std::get_if<parakeet::Transcribed>(&outcome)) {
    if (done->mode == JobMode::programmatic) return {};
    if (base::unicode::trim(done->text).empty()) {
      if (auto written = append_word(out, Word::discarded); !written) return written;
    } else {
      feedback::play(feedback::FeedbackCue::Done);
      if (done->delivery == paste::Delivery::awaiting_consent) {
        // Its phase is written when the desktop answers; until then the user learns why nothing
        // was pasted yet.
        send_hud(out, kivra_hud::HudUpdate::failure(Kind::job_on_clipboard, done->sequence,
                                                    std::string(desktop::i18n::translate(kAwaitingConsent))));
        return {};
      }
      if (done->delivery == paste::Delivery::left_on_clipboard) {
        if (auto written = append_word(out, Word::on_clipboard, done->text); !written) return written;
        send_hud(out, kivra_hud::HudUpdate::failure(Kind::job_on_clipboard, done->sequence,
                                                    std::string(desktop::i18n::translate(kLeftOnClipboard))));
        return {};
      }
      const Word word = done->mode == JobMode::print ? Word::printed : Word::pasted;
      if (auto written = append_word(out, word, done->text); !written) return written;
    }
    send_hud(out, kivra_hud::HudUpdate::job(Kind::job_finished, done->sequence));
    return {};
  }
  if (const auto* failed = std::get_if<parakeet::Failed>(&outcome)) {
    if (failed->mode == JobMode::programmatic) return {};
    if (auto written = fail(failed->text); !written) return written;
    send_hud(out, kivra_hud::HudUpdate::failure(Kind::job_failed, failed->sequence, failed->text));
    return {};
  }
  if (const auto* error = std::get_if<parakeet::WorkerError>(&outcome)) {
    if (auto written = fail(error->text); !written) return written;
    send_hud(out, kivra_hud::HudUpdate::failure(Kind::failed, 0, error->text));
    return {};
  }
  if (const auto* transcribing = std::get_if<parakeet::Transcribing>(&outcome)) {
    send_hud(out, kivra_hud::HudUpdate::job(Kind::job_transcribing, transcribing->sequence));
    return {};
  }
  if (const auto* pasted = std::get_if<parakeet::PasteLastFinished>(&outcome)) {
    if (pasted->failed) {
      feedback::play(feedback::FeedbackCue::Error);
      return record_failure(out, pasted->text);
    }
    if (pasted->delivery == paste::Delivery::awaiting_consent) {
      send_hud(out, kivra_hud::HudUpdate::failure(Kind::job_on_clipboard, 0,
                                                  std::string(desktop::i18n::translate(kAwaitingConsent))));
      return {};
    }
    if (pasted->delivery == paste::Delivery::left_on_clipboard) {
      // Not a job of the HUD's: its notice goes out as a job-less one.
      send_hud(out, kivra_hud::HudUpdate::failure(Kind::job_on_clipboard, 0,
                                                  std::string(desktop::i18n::translate(kLeftOnClipboard))));
      return append_word(out, Word::on_clipboard, pasted->text);
    }
    return append_word(out, pasted->meeting ? Word::meeting_pasted : Word::repasted, pasted->text);
  }
  if (const auto* answered = std::get_if<parakeet::ConsentAnswered>(&outcome)) {
    if (!answered->failure) return append_word(out, answered->repaste ? Word::repasted : Word::pasted, answered->text);
    // Refused: the dictation failed with the keyboard's reason, and its text waits on the
    // clipboard (and in History) for the user's Ctrl+V.
    if (auto written = fail(*answered->failure); !written) return written;
    send_hud(out, kivra_hud::HudUpdate::failure(Kind::job_on_clipboard, 0,
                                                std::string(desktop::i18n::translate(kLeftOnClipboard))));
    return {};
  }
  return {};  // a cancelled job: the cancel was reported when it happened
}

base::Result<void> report_notice(const std::string& text, dictation::QueueState& queue, Reporting& out) {
  feedback::play(feedback::FeedbackCue::Error);
  if (auto written = record_failure(out, text); !written) return written;
  send_hud(out, kivra_hud::HudUpdate::failure(Kind::failed, 0, text));
  return emit_state_for_queue(out, false, queue);
}

base::Result<void> after_control_start(dictation::audio::AudioOwner& owner, bool play_cue) {
  auto confirmed = owner.confirm_hold();
  if (!confirmed) return owner_error(confirmed.error());
  if (play_cue && *confirmed) feedback::play(feedback::FeedbackCue::Start);
  return {};
}

}  // namespace tavrin::recognition
