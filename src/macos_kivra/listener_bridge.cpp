#include "macos_kivra/listener_bridge.hpp"

#include <chrono>

namespace tavrin::macos_kivra {

::tavrin::control::ListenerStatus listener_report(const recognition::ListenerStatus& status) {
  using D = recognition::ListenerStatus::Dictation;
  ::tavrin::control::ListenerStatus report;
  report.pending_jobs = status.jobs;
  if (status.dictation == D::shortcut) report.recording = ::tavrin::control::RecordingKind::dictation;
  if (status.dictation == D::programmatic) report.recording = ::tavrin::control::RecordingKind::service;
  return report;
}

void bridge_listener_commands(base::Receiver<::tavrin::control::ListenerCommand>& commands,
                              base::Sender<recognition::ListenerRequest> controller,
                              std::shared_ptr<std::atomic<bool>> stop) {
  while (auto command = commands.recv()) {
    if (std::holds_alternative<::tavrin::control::ListenerStop>(*command)) {
      stop->store(true);
      return;
    }
    auto* query = std::get_if<::tavrin::control::ListenerQuery>(&*command);
    // The controller takes no dictation, paste or capture requests from here yet: dropping the
    // request closes its reply channel, which its sender reads as no answer.
    if (query == nullptr) continue;
    auto reply = std::move(query->reply);
    auto [tx, rx] = base::oneshot<recognition::ListenerStatus>();
    if (!controller.try_send(recognition::ListenerRequest(recognition::request::Status{std::move(tx)}))) continue;
    if (auto status = rx.recv_timeout(std::chrono::seconds(3))) (void)std::move(reply).send(listener_report(*status));
  }
}

}  // namespace tavrin::macos_kivra
