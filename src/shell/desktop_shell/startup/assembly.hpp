#pragma once
// The desktop shell without its window: the event log, the local API, the dictation listener
// on the listener control channel, the app handle and runtime status, the settings
// place, the workers and the control loop, started in one place and stopped in one order. The
// desktop start-up and the windowless test app both build the shell here, so that what the
// tests drive is what the app runs.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/channel.hpp"
#include "base/report.hpp"
#include "control/listener_query.hpp"
#include "desktop/event_tap_failure.hpp"
#include "desktop/events/events.hpp"
#include "history/history.hpp"
#include "local_api/server.hpp"
#include "desktop_shell/control/command_context.hpp"
#include "desktop_shell/startup/shell.hpp"
#include "recognition/listener.hpp"

namespace tavrin::desktop_shell::inline control {
class RelayServices;
}

namespace tavrin::desktop_shell::inline startup {

// The dictation controller itself on "tavrin-listener", run as the desktop runtime thread runs
// it. It reads the one listener control channel itself: the local API's dictation routes, the
// shell handle and the control relay all send on it.
struct DictationController {
  std::optional<std::string> device;
  // Where the controller's HUD updates go (the shell's HUD channel); none: no HUD.
  std::optional<kivra_hud::HudSender> hud;
  recognition::ListenerParts parts;
  // Told how the controller ended; none: nothing to tell.
  std::function<void(const base::Result<void>&)> ended;
};

// A stand-in for the listener: the body of "tavrin-listener", which answers the listener control
// channel's requests itself and, as the controller does, ends once the stop flag is set.
using ListenerStandIn =
    std::function<void(base::Receiver<recognition::ListenerRequest>, const std::atomic<bool>& stop)>;

struct ShellOptions {
  std::filesystem::path event_log;
  // The Kivra app's handle, made before the shell so that commands reach the app that runs; none:
  // a handle of the shell's own (a windowless run).
  std::optional<kivra::app::AppHandle> app;
  // The runtime's status the shell handle carries; none: one of the shell's own. The shell marks
  // in it whether the listener runs or waits for setup.
  std::shared_ptr<RuntimeStatus> status;
  std::variant<DictationController, ListenerStandIn> listener;
  // The dictation history the controller records into and history retention settings apply
  // to; none: no history.
  std::shared_ptr<history::History> history;
  // Runs after a settings change over control is saved; none: nothing to tell.
  std::function<void()> settings_reloaded;
  // Whether the control loop answers the local API's control requests; without it they are
  // taken by nobody and their clients time out.
  bool control_loop = true;
  // Answers each control request in place of the app's command table (a test app answers some
  // commands from scripted parts and hands the rest on); none: the command table.
  std::function<void(::tavrin::control::ControlRequest, base::OneshotSender<::tavrin::control::ControlResponse>,
                     CommandContext&)>
      answer;
  // The pump's control queue: the relay "tavrin-control" hands it the requests that the main
  // thread must carry out (meeting record and stop, window hide, and any before the relay's
  // services are published) and answers the rest itself. None: the relay thread executes them
  // all itself (the windowless test app has no main-thread pump).
  std::optional<base::Sender<local_api::ControlMessage>> pump_control;
  // The developer route of the local API ("/dev/control"): where it sends each developer
  // request. None: the route answers "developer-control-unavailable".
  std::optional<base::Sender<local_api::DeveloperMessage>> developer;
  // Runs on the relay before it takes each request; tests hold the relay with it. None: nothing.
  std::function<void()> relay_hold;
  // Stands for the recognition worker that the quit path awaits: it gets the worker channel,
  // which closes at quit; none: no such worker.
  std::function<void(base::Receiver<WorkerMessage>&)> recognition_worker;
  // The workers' stop flag, set at quit; none: the shell's own.
  std::shared_ptr<std::atomic<bool>> stop;
  // Runs once the event writer runs, before anything else starts; none: nothing to do.
  std::function<void(const desktop::events::EventWriter&)> event_log_opened;
  // The dictation controller waits for one message on it before it starts (setup is not ready
  // yet); a closed gate ends it unstarted. None: it starts at once.
  std::optional<base::Receiver<WorkerMessage>> setup_gate;
  // Told the listener's error text when the dictation controller fails; none: nobody is told.
  std::function<void(const std::string&)> listener_failed;
  // The setup state word the status reports; none: the status has none.
  std::function<std::uint32_t()> setup_state;
  // The name of the pane the main window shows, waiting at most the given time; none: the status
  // names no pane. Whether the window is open is the Kivra app's own flag, which its window host
  // sets as it shows and hides the window.
  std::function<std::optional<std::string>(std::chrono::milliseconds)> window_pane;
  // The meeting watcher's events, which the control loop follows for the meeting phase and the
  // waiting meeting replies; none: it follows none.
  std::optional<base::Receiver<meeting::MeetingEvent>> meeting_events;
};

// The started shell. Dropping it quits it first, unless it has quit already.
class RunningShell {
 public:
  RunningShell(RunningShell&&) noexcept;
  RunningShell& operator=(RunningShell&&) = delete;
  ~RunningShell();

  // The process's application handle (also published through `set_app`).
  const kivra::app::AppHandle& app() const;
  // Reported when the dictation controller stopped because the keyboard event tap did not
  // start; onboarding practice takes it.
  const std::shared_ptr<desktop::EventTapFailure>& event_tap() const;

  // The workers the quit path stops; start-up adds its own before it registers the quit.
  DesktopWorkers& workers();
  const ShellHandle& shell() const;
  const std::shared_ptr<RuntimeStatus>& status() const;
  // What control commands reach; with a pump, only the main thread touches it. None without a
  // control loop.
  const std::shared_ptr<CommandContext>& command_context() const;
  // What the relay answers the commands that need no main thread with, once published (start-up
  // publishes the pump's context when it has filled it in); none without a pump.
  const std::shared_ptr<control::RelayServices>& relay_services() const;

  // The orderly quit: `stop_workers`, then `stop_listener`, then the wait for the recording
  // environment's restore.
  void quit();
  // The quit path of the workers: the local API and its discovery file go first, then the
  // workers are awaited, then the event log is flushed within 500 ms.
  void stop_workers();
  // Asks the listener to stop and waits for the dictation controller to end.
  void stop_listener();

 private:
  struct State;
  friend base::Result<RunningShell> start_shell(ShellOptions options);
  explicit RunningShell(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Starts the shell: the event writer, the app handle and runtime status, the listener, the local
// API, the settings place and shell handle, the workers and the control loop, in this order; the
// app handle is published once every step has succeeded. A step that fails ends what had
// started and returns its error.
base::Result<RunningShell> start_shell(ShellOptions options);

}  // namespace tavrin::desktop_shell::startup
