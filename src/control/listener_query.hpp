#pragma once
// What the app's control side asks the dictation listener, and the guard that decides whether a
// quit or restart may go ahead.

#include <expected>
#include <optional>
#include <variant>

#include "base/channel.hpp"
#include "control/failure.hpp"
#include "control/reports.hpp"
#include "control/status.hpp"

namespace tavrin::control {

// The messages of the listener's command channel that the control side sends: a status query
// answered with one `ListenerStatus`, and the stop request of a quit.
struct ListenerQuery {
  base::OneshotSender<ListenerStatus> reply;
};
struct ListenerStop {};
using ListenerCommand = std::variant<ListenerQuery, ListenerStop>;

// Fails with "listener-stopped" and the stored error when the listener stopped with one, and with
// "not-ready" while there is no desktop state yet or the listener is not ready.
std::expected<void, ControlFailure> check_listener_ready(const std::optional<RuntimeState>& desktop);

// Asks the listener what it is doing, waiting at most 3 s. A listener that is not ready is not
// asked: it answers idle. "busy" when the query cannot be queued, "unavailable" without an answer.
std::expected<ListenerStatus, ControlFailure> ask_listener(const std::optional<RuntimeState>& desktop,
                                                           base::Sender<ListenerCommand>& listener);

// Leave to quit (always with `force`), or the refusal to send as the command's answer.
std::expected<void, ControlFailure> quit_guard(const MeetingReport& meeting,
                                               const std::expected<ListenerStatus, ControlFailure>& listener,
                                               bool force);

}  // namespace tavrin::control
