#include "macos_kivra/control.hpp"

#include <thread>
#include <utility>

#include "base/log.hpp"
#include "base/thread.hpp"

namespace tavrin::macos_kivra::control {

namespace {

namespace ctl = tavrin::control;
constexpr const char* TARGET = "tavrin::macos_kivra::control";

ctl::ControlResponse reply_of(ctl::ControlPayload payload) { return ctl::ControlResponse{ctl::CONTROL_VERSION, std::move(payload)}; }

ctl::ControlResponse failure_reply(const ctl::ControlFailure& failure) {
  return ctl::error_reply(std::string(failure.code), failure.message);
}

ctl::ControlResponse done(std::string message) { return reply_of(ctl::payload::Done{std::move(message), true}); }

void send(base::OneshotSender<ctl::ControlResponse> reply, ctl::ControlResponse response) {
  // A client that gave up has dropped its end; nothing waits for the answer any more.
  (void)std::move(reply).send(std::move(response));
}

// Quit and restart ask the listener, which may take 3 s, and then wait for the answer to reach
// the client: they run beside the loop. A thread that cannot start leaves the reply unsent, so
// the local API answers that control is unavailable.
void start_quit(QuitRequest request, const ShellHandle& shell) {
  auto thread = base::try_spawn("tavrin-control", [request = std::move(request), shell]() mutable {
    answer_quit(std::move(request), shell);
  });
  if (!thread) {
    BASE_ERROR(TARGET, "could not start a control thread", {"error", thread.error().alternate()});
    return;
  }
  thread->detach();
}

}  // namespace

std::expected<void, ctl::ControlFailure> start_worker(Work work, std::optional<std::string> text,
                                                      base::OneshotSender<ctl::ControlResponse> reply) {
  if (auto started = work.send_start(); !started) {
    return std::unexpected(ctl::ControlFailure{std::move(started.error().message), "unavailable"});
  }
  auto thread = base::try_spawn("tavrin-control", [run = std::move(work.run), text = std::move(text),
                                                   reply = std::move(reply)]() mutable {
    send(std::move(reply), reply_of(run(text)));
  });
  if (!thread) {
    // The reply sender went with the thread's closure: the local API sees it dropped.
    BASE_ERROR(TARGET, "could not start a control thread", {"error", thread.error().alternate()});
    return {};
  }
  thread->detach();
  return {};
}

void answer_quit(QuitRequest request, const ShellHandle& shell) {
  auto listener_sender = shell.listener;
  const auto listener = ctl::ask_listener(shell.desktop->snapshot(), listener_sender);
  if (auto guard = ctl::quit_guard(shell.meeting_report(), listener, request.force); !guard) {
    send(std::move(request.reply), failure_reply(guard.error()));
    return;
  }
  if (request.restart) {
    // "installed Tavrin": the install folder a relaunch can open again (Tavrin.app on macOS).
    const auto relaunch = shell.schedule_relaunch ? shell.schedule_relaunch()
                                                  : base::Result<void>(std::unexpected(base::Report("no relaunch")));
    if (!relaunch) {
      BASE_DEBUG(TARGET, "restart refused", {"error", relaunch.error().alternate()});
      send(std::move(request.reply),
           ctl::error_reply("unsupported", "only an installed Tavrin can restart itself; quit it and open it again"));
      return;
    }
    send(std::move(request.reply), done("Restarting Tavrin"));
  } else {
    send(std::move(request.reply), done("Quitting Tavrin"));
  }
  // The local API writes the answer while we wait; the quit then closes its server.
  std::this_thread::sleep_for(shell.quit_delivery);
  (void)listener_sender.try_send(ctl::ListenerCommand(ctl::ListenerStop{}));
  if (!shell.app->quitting()) shell.app->quit();
}

std::expected<ctl::StatusReport, ctl::ControlFailure> status_report(const ShellHandle& shell,
                                                                     const ctl::MeetingReport& meeting) {
  ctl::StatusSources sources;
  sources.runtime = [&] { return shell.desktop->snapshot(); };
  sources.ask_listener = [&] {
    auto listener = shell.listener;
    return ctl::ask_listener(shell.desktop->snapshot(), listener);
  };
  sources.setup_state = shell.setup_state;
  sources.window_open = shell.window_open;
  sources.window_pane = shell.window_pane;
  sources.offering = shell.settings.offering;
  return ctl::build_status(sources, meeting);
}

void answer(ctl::ControlRequest request, base::OneshotSender<ctl::ControlResponse> reply, const ShellHandle& shell) {
  if (request.version != ctl::CONTROL_VERSION) {
    send(std::move(reply), ctl::version_mismatch_reply(request.version));
    return;
  }
  auto& command = static_cast<ctl::ControlCommand::variant&>(request.command);
  if (std::holds_alternative<ctl::command::Status>(command)) {
    auto report = status_report(shell, shell.meeting_report());
    send(std::move(reply), report ? reply_of(std::move(*report)) : failure_reply(report.error()));
  } else if (auto* quit = std::get_if<ctl::command::Quit>(&command)) {
    start_quit(QuitRequest{quit->force, false, std::move(reply)}, shell);
  } else if (auto* restart = std::get_if<ctl::command::Restart>(&command)) {
    start_quit(QuitRequest{restart->force, true, std::move(reply)}, shell);
  } else if (auto* get = std::get_if<ctl::command::SettingsGet>(&command)) {
    send(std::move(reply), ctl::settings::settings_get(shell.settings, get->key));
  } else if (auto* set = std::get_if<ctl::command::SettingsSet>(&command)) {
    send(std::move(reply), ctl::settings::settings_set(shell.settings, set->key, set->value));
  } else if (auto* apply = std::get_if<ctl::command::SettingsApply>(&command)) {
    send(std::move(reply), ctl::settings::settings_apply(shell.settings, apply->values));
  } else {
    send(std::move(reply), ctl::error_reply("unsupported", "this command needs parts of the desktop app that this "
                                                           "build of Tavrin does not have yet"));
  }
}

void execute(base::Receiver<local_api::ControlMessage>& channel, const ShellHandle& shell) {
  while (auto message = channel.recv()) {
    // A fault in one command must not end the loop: the others still need their answers.
    try {
      answer(std::move(message->first), std::move(message->second), shell);
    } catch (const std::exception& error) {
      BASE_ERROR(TARGET, "control command failed", {"error", error.what()});
    }
  }
}

}  // namespace tavrin::macos_kivra::control
