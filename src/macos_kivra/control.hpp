#pragma once
// The running app's control loop: each control request relayed by the local API is answered
// here with exactly one reply, at once or later from a "tavrin-control" thread (slow commands,
// quit and restart).

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "control/failure.hpp"
#include "control/request.hpp"
#include "control/response.hpp"
#include "local_api/server.hpp"
#include "macos_kivra/shell.hpp"

namespace tavrin::macos_kivra::control {

// One slow command: its start message (sent before any thread starts; the failure's message
// when it cannot be sent) and the job the worker runs with the command's text argument.
struct Work {
  std::function<std::expected<void, tavrin::control::ControlFailure>()> send_start;
  std::function<tavrin::control::ControlPayload(const std::optional<std::string>&)> run;
};

// Sends the start message and starts one never-joined "tavrin-control" thread that runs the job
// and sends its one reply. "unavailable" when the start message cannot be sent.
std::expected<void, tavrin::control::ControlFailure> start_worker(
    Work work, std::optional<std::string> text, base::OneshotSender<tavrin::control::ControlResponse> reply);

struct QuitRequest {
  bool force = false;
  bool restart = false;
  base::OneshotSender<tavrin::control::ControlResponse> reply;
};

// The body of the thread that answers "quit" and "restart", and after a done answer asks the
// listener to stop and the app to quit.
void answer_quit(QuitRequest request, const ShellHandle& shell);

// The "status" payload, or "not-ready" while the desktop state does not exist yet.
std::expected<tavrin::control::StatusReport, tavrin::control::ControlFailure> status_report(
    const ShellHandle& shell, const tavrin::control::MeetingReport& meeting);

// Answers one request (a version other than 5 is not executed).
void answer(tavrin::control::ControlRequest request, base::OneshotSender<tavrin::control::ControlResponse> reply,
            const ShellHandle& shell);

// The control loop: answers every request of the channel until it closes.
void execute(base::Receiver<local_api::ControlMessage>& channel, const ShellHandle& shell);

}  // namespace tavrin::macos_kivra::control
