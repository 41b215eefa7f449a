#include "control/listener_query.hpp"

#include <chrono>
#include <string>

namespace tavrin::control {

std::expected<void, ControlFailure> check_listener_ready(const std::optional<RuntimeState>& desktop) {
  if (desktop && desktop->listener_running) return {};
  if (desktop && desktop->listener_stop_reason) {
    return std::unexpected(
        ControlFailure{"the listener stopped (" + *desktop->listener_stop_reason + "); restart Tavrin", "listener-stopped"});
  }
  return std::unexpected(ControlFailure{
      "Tavrin is waiting for setup (permissions or the dictation model); run `tavrin status`", "not-ready"});
}

std::expected<ListenerStatus, ControlFailure> ask_listener(const std::optional<RuntimeState>& desktop,
                                                           base::Sender<ListenerCommand>& listener) {
  if (!check_listener_ready(desktop)) return ListenerStatus{};
  auto [reply, answer] = base::oneshot<ListenerStatus>();
  auto queued = listener.try_send(ListenerCommand(ListenerQuery{std::move(reply)}));
  if (!queued) {
    const std::string why = queued.error().is_full() ? "sending on a full channel" : "sending on a closed channel";
    return std::unexpected(ControlFailure{"could not reach the listener: " + why, "busy"});
  }
  auto status = answer.recv_timeout(std::chrono::seconds(3));
  if (!status)
    return std::unexpected(ControlFailure{"the listener didn't answer in time; check `tavrin status`", "unavailable"});
  return *status;
}

namespace {

ControlResponse failure_reply(const ControlFailure& failure) {
  return error_reply(std::string(failure.code), failure.message);
}

std::string refusal(const base::TrySendError<ListenerCommand>& error) {
  return error.is_full() ? "sending on a full channel" : "sending on a closed channel";
}

const base::Clock& clock_of(const ListenerWaits& waits) { return waits.clock ? *waits.clock : base::steady_clock(); }

// Steps 1 to 3 of every listener request: the readiness check, the hand-over without waiting,
// and the bounded wait for the one reply. `make` builds the message around the reply's sender.
template <class Make>
ControlResponse ask(const std::optional<RuntimeState>& desktop, base::Sender<ListenerCommand>& listener,
                    const ListenerWaits& waits, Make&& make) {
  if (auto ready = check_listener_ready(desktop); !ready) return failure_reply(ready.error());
  auto [reply, answer] = base::oneshot<ControlResponse>();
  if (auto queued = listener.try_send(make(std::move(reply))); !queued)
    return error_reply("busy", "could not reach the listener: " + refusal(queued.error()));
  auto outcome = answer.recv_timeout(waits.answer, clock_of(waits));
  if (!outcome) return error_reply("unavailable", "the listener didn't answer in time; check `tavrin status`");
  return std::move(*outcome);
}

}  // namespace

ControlResponse request_dictation(const std::optional<RuntimeState>& desktop, base::Sender<ListenerCommand>& listener,
                                  DictationAction action, const ListenerWaits& waits) {
  return ask(desktop, listener, waits, [&](base::OneshotSender<ControlResponse> reply) {
    return ListenerCommand(ListenerDictation{action, std::nullopt, std::move(reply)});
  });
}

ControlResponse request_dictation_print(const std::optional<RuntimeState>& desktop,
                                        base::Sender<ListenerCommand>& listener, DictationAction action,
                                        base::OneshotSender<PrintedTranscript> transcript, const ListenerWaits& waits) {
  return ask(desktop, listener, waits, [&](base::OneshotSender<ControlResponse> reply) {
    return ListenerCommand(ListenerDictation{action, std::move(transcript), std::move(reply)});
  });
}

ControlResponse request_paste_last(const std::optional<RuntimeState>& desktop, base::Sender<ListenerCommand>& listener,
                                   const ListenerWaits& waits) {
  return ask(desktop, listener, waits, [](base::OneshotSender<ControlResponse> reply) {
    return ListenerCommand(ListenerPasteLast{std::move(reply)});
  });
}

ControlResponse request_capture_action(const std::optional<RuntimeState>& desktop,
                                       base::Sender<ListenerCommand>& listener, CaptureAction action,
                                       const ListenerWaits& waits) {
  return ask(desktop, listener, waits, [&](base::OneshotSender<ControlResponse> reply) {
    return ListenerCommand(ListenerCaptureAction{action, std::move(reply)});
  });
}

ControlResponse wait_for_printed_transcript(base::OneshotReceiver<PrintedTranscript>& transcript,
                                            std::chrono::milliseconds limit, const base::Clock& clock) {
  auto result = transcript.recv_timeout(limit, clock);
  if (!result) {
    if (result.error() == base::RecvTimeoutError::disconnected)
      return error_reply("failed", "the dictation was cancelled or failed; nothing to print");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return error_reply("failed", "no transcript within " + std::to_string(seconds) + " s; nothing was printed or pasted");
  }
  return std::visit(
      [](auto& r) -> ControlResponse {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, printed::Text>) {
          return ControlResponse{CONTROL_VERSION, payload::Transcript{std::move(r.text)}};
        } else if constexpr (std::is_same_v<R, printed::NoSpeech>) {
          return error_reply("no-speech", "no speech was recorded; nothing to print");
        } else if constexpr (std::is_same_v<R, printed::NotRecording>) {
          return error_reply("not-recording", "dictation isn't recording; nothing to print");
        } else {
          return error_reply("failed", "couldn't transcribe it: " + r.message);
        }
      },
      *result);
}

ControlResponse run_dictation_print(const std::optional<RuntimeState>& desktop, base::Sender<ListenerCommand>& listener,
                                    DictationAction action, const ListenerWaits& waits) {
  // The command line refuses this before sending; other programs reach it here.
  if (action != DictationAction::stop)
    return error_reply("invalid-value", "--print works only with `tavrin dictation stop`");
  auto [sender, receiver] = base::oneshot<PrintedTranscript>();
  auto answer = request_dictation_print(desktop, listener, action, std::move(sender), waits);
  if (!std::holds_alternative<payload::Done>(answer.payload)) return answer;
  return wait_for_printed_transcript(receiver, waits.transcript, clock_of(waits));
}

std::expected<void, ControlFailure> quit_guard(const MeetingReport& meeting,
                                               const std::expected<ListenerStatus, ControlFailure>& listener,
                                               bool force) {
  if (force) return {};
  if (meeting.state != "idle") {
    return std::unexpected(ControlFailure{
        "a meeting is " + meeting.state + "; stop it first (`tavrin meetings stop`) or pass --force", "meeting-active"});
  }
  if (!listener) {
    return std::unexpected(ControlFailure{
        "couldn't confirm nothing is recording (" + listener.error().message + "); try again or pass --force", "busy"});
  }
  if (listener->recording || listener->pending_jobs > 0) {
    return std::unexpected(
        ControlFailure{"a dictation is recording or transcribing; wait for it or pass --force", "busy"});
  }
  return {};
}

}  // namespace tavrin::control
