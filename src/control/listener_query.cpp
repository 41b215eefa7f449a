#include "control/listener_query.hpp"

#include <chrono>
#include <string>

namespace tavrin::control {

std::expected<void, ControlFailure> check_listener_ready(const std::optional<RuntimeState>& desktop) {
  if (desktop && desktop->listener_stop_reason)
    return std::unexpected(ControlFailure{*desktop->listener_stop_reason, "listener-stopped"});
  if (!desktop || !desktop->listener_running) {
    return std::unexpected(ControlFailure{
        "Tavrin is waiting for setup (permissions or the dictation model); run `tavrin status`", "not-ready"});
  }
  return {};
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
