#pragma once
// What the app's control side asks the dictation listener, and the guard that decides whether a
// quit or restart may go ahead.

#include <expected>
#include <optional>
#include <variant>

#include <chrono>
#include <string>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "control/failure.hpp"
#include "control/reports.hpp"
#include "control/request.hpp"
#include "control/response.hpp"
#include "control/status.hpp"

namespace tavrin::control {

// What the listener sends on a printing dictation's second channel once the take is done.
namespace printed {
struct Text {
  std::string text;
};
struct NoSpeech {};
struct NotRecording {};
struct Failure {
  std::string message;
};
}  // namespace printed
using PrintedTranscript = std::variant<printed::Text, printed::NoSpeech, printed::NotRecording, printed::Failure>;

// The messages of the listener's command channel that the control side sends: a status query
// answered with one `ListenerStatus`, the stop request of a quit, and the three requests that
// the listener answers with one reply (done, a transcript, another reply, or an error).
struct ListenerQuery {
  base::OneshotSender<ListenerStatus> reply;
};
struct ListenerStop {};
struct ListenerDictation {
  DictationAction action = DictationAction::toggle;
  // With print: where the transcript goes instead of being pasted.
  std::optional<base::OneshotSender<PrintedTranscript>> transcript;
  base::OneshotSender<ControlResponse> reply;
};
struct ListenerPasteLast {
  base::OneshotSender<ControlResponse> reply;
};
struct ListenerCaptureAction {
  CaptureAction action = CaptureAction::status;
  base::OneshotSender<ControlResponse> reply;
};
using ListenerCommand =
    std::variant<ListenerQuery, ListenerStop, ListenerDictation, ListenerPasteLast, ListenerCaptureAction>;

// How long a forwarded command waits, on which clock (tests pass a manual one).
struct ListenerWaits {
  std::chrono::milliseconds answer{3'000};
  std::chrono::milliseconds transcript{60'000};
  const base::Clock* clock = nullptr;  // none: the steady clock
};

// Nothing while the listener is ready. Otherwise "listener-stopped" naming the stored reason when
// it stopped with one, else "not-ready" (no desktop state yet, or setup still waiting).
std::expected<void, ControlFailure> check_listener_ready(const std::optional<RuntimeState>& desktop);

// Asks the listener what it is doing, waiting at most 3 s. A listener that is not ready is not
// asked: it answers idle. "busy" when the query cannot be queued, "unavailable" without an answer.
std::expected<ListenerStatus, ControlFailure> ask_listener(const std::optional<RuntimeState>& desktop,
                                                           base::Sender<ListenerCommand>& listener);

// The listener's requests: each checks that the listener is ready, hands the request over
// without waiting ("busy" when the channel refuses it) and waits for the reply ("unavailable"
// without one in time). The reply is the command's answer.
ControlResponse request_dictation(const std::optional<RuntimeState>& desktop, base::Sender<ListenerCommand>& listener,
                                  DictationAction action, const ListenerWaits& waits = {});
ControlResponse request_dictation_print(const std::optional<RuntimeState>& desktop,
                                        base::Sender<ListenerCommand>& listener, DictationAction action,
                                        base::OneshotSender<PrintedTranscript> transcript,
                                        const ListenerWaits& waits = {});
ControlResponse request_paste_last(const std::optional<RuntimeState>& desktop, base::Sender<ListenerCommand>& listener,
                                   const ListenerWaits& waits = {});
ControlResponse request_capture_action(const std::optional<RuntimeState>& desktop,
                                       base::Sender<ListenerCommand>& listener, CaptureAction action,
                                       const ListenerWaits& waits = {});

// The printed transcript as the reply: its text, or why there is none.
ControlResponse wait_for_printed_transcript(base::OneshotReceiver<PrintedTranscript>& transcript,
                                            std::chrono::milliseconds limit, const base::Clock& clock = base::steady_clock());

// "dictation" with print: only with stop; the listener's "done" is followed by the wait for the
// transcript, any other answer is the reply as it is.
ControlResponse run_dictation_print(const std::optional<RuntimeState>& desktop, base::Sender<ListenerCommand>& listener,
                                    DictationAction action, const ListenerWaits& waits = {});

// The names the app's command table knows them by.
inline std::expected<void, ControlFailure> listener_ready(const std::optional<RuntimeState>& desktop) {
  return check_listener_ready(desktop);
}
inline ControlResponse wait_for_transcript(base::OneshotReceiver<PrintedTranscript>& transcript,
                                           std::chrono::milliseconds limit,
                                           const base::Clock& clock = base::steady_clock()) {
  return wait_for_printed_transcript(transcript, limit, clock);
}

// Leave to quit (always with `force`), or the refusal to send as the command's answer.
std::expected<void, ControlFailure> quit_guard(const MeetingReport& meeting,
                                               const std::expected<ListenerStatus, ControlFailure>& listener,
                                               bool force);

}  // namespace tavrin::control
