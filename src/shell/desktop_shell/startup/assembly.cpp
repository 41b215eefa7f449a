#include "desktop_shell/startup/assembly.hpp"

#include <thread>
#include <utility>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "local_api/server.hpp"
#include "desktop_shell/control/control.hpp"
#include "desktop_shell/startup/portal_shortcuts.hpp"
#include "desktop_shell/workers/recognition_thread.hpp"

namespace tavrin::desktop_shell::inline startup {

namespace ctl = tavrin::control;

// Members are released in reverse order: the control loop (ended once the local API let go of
// its channel), the workers, then the shell handle and listener sender, so that the listener
// threads see their channel close before they are joined.
struct RunningShell::State {
  std::optional<desktop::events::EventWriter> events;
  kivra::app::AppHandle app = kivra::app::AppHandle::create();
  std::shared_ptr<RuntimeStatus> status = std::make_shared<RuntimeStatus>();
  std::shared_ptr<desktop::EventTapFailure> event_tap = std::make_shared<desktop::EventTapFailure>();
  // Ends the listener: the workers' stop flag, set at quit (the shell's own without one).
  std::shared_ptr<std::atomic<bool>> controller_stop = std::make_shared<std::atomic<bool>>(false);
  // Rung after the stop flag is set, so that a listener waiting for its next event sees it at once.
  std::shared_ptr<base::Doorbell> controller_bell = std::make_shared<base::Doorbell>();
  std::optional<std::jthread> controller;
  std::optional<base::Sender<recognition::ListenerRequest>> listener_sender;
  // The desktop portal's shortcuts session, where the desktop offers one.
  std::unique_ptr<platform::global_shortcuts::Session> portal_shortcuts;
  std::optional<ShellHandle> shell;
  DesktopWorkers workers;
  // Held while no control loop runs, so that control requests wait unanswered rather than fail.
  std::optional<base::Receiver<local_api::ControlMessage>> untaken_control;
  std::shared_ptr<CommandContext> context;
  std::shared_ptr<control::RelayServices> relay_services;
  std::optional<std::jthread> loop;
  bool started = false;
  bool workers_stopped = false;
  bool listener_stopped = false;
  bool restore_awaited = false;

  void stop_workers() {
    if (std::exchange(workers_stopped, true)) return;
    desktop_shell::stop_workers(workers);
  }

  void stop_listener() {
    if (std::exchange(listener_stopped, true)) return;
    stop_portal_shortcuts(portal_shortcuts);
    controller_stop->store(true);
    controller_bell->ring();
    controller.reset();
  }

  // Last, once the listener has let the recording environment go.
  void await_restored() {
    if (std::exchange(restore_awaited, true)) return;
    desktop_shell::await_restored(workers);
  }

  // A shell that did not finish starting has no workers to stop: its local API, if it began,
  // goes when the workers' record is released.
  ~State() {
    if (started) stop_workers();
    stop_listener();
    if (started) await_restored();
  }
};

namespace {

// The controller as the desktop runtime thread runs it. The shell starts it at once: nothing
// gates it on the app's setup yet.
RecognitionStart controller_start(DictationController controller, desktop::events::EventWriter events,
                                  std::shared_ptr<history::History> history,
                                  base::Receiver<recognition::ListenerRequest> requests,
                                  std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<base::Doorbell> stop_bell,
                                  std::shared_ptr<RuntimeStatus> status,
                                  kivra::app::AppHandle app,
                                  std::shared_ptr<desktop::EventTapFailure> event_tap,
                                  std::optional<base::Receiver<WorkerMessage>> setup_gate,
                                  std::function<void(const std::string&)> failed) {
  RecognitionStart start;
  start.skip_wait = !setup_gate;
  start.start_signal = std::move(setup_gate);
  start.failed = std::move(failed);
  start.stop = stop;
  start.status = std::move(status);
  start.hud = controller.hud;
  start.app = std::move(app);
  start.event_tap = std::move(event_tap);
  // The start's function must be copyable; what the controller takes once is held through pointers.
  controller.parts.stop_bell = std::move(stop_bell);
  auto parts = std::make_shared<recognition::ListenerParts>(std::move(controller.parts));
  auto receiver = std::make_shared<base::Receiver<recognition::ListenerRequest>>(std::move(requests));
  start.run_listener = [events = std::move(events), device = std::move(controller.device), history = std::move(history),
                        parts, receiver, stop = std::move(stop), ended = std::move(controller.ended),
                        hud = std::move(controller.hud)]() mutable {
    auto ran = recognition::run_listener(events, device, *stop, hud, history, std::move(*receiver),
                                         std::move(*parts));
    if (ended) ended(ran);
    return ran;
  };
  return start;
}

}  // namespace

RunningShell::RunningShell(std::unique_ptr<State> state) : state_(std::move(state)) {}
RunningShell::RunningShell(RunningShell&&) noexcept = default;
RunningShell::~RunningShell() = default;

const kivra::app::AppHandle& RunningShell::app() const { return state_->app; }

DesktopWorkers& RunningShell::workers() { return state_->workers; }

const ShellHandle& RunningShell::shell() const { return *state_->shell; }

const std::shared_ptr<RuntimeStatus>& RunningShell::status() const { return state_->status; }

const std::shared_ptr<desktop::EventTapFailure>& RunningShell::event_tap() const { return state_->event_tap; }

const std::shared_ptr<CommandContext>& RunningShell::command_context() const { return state_->context; }

const std::shared_ptr<control::RelayServices>& RunningShell::relay_services() const { return state_->relay_services; }

void RunningShell::quit() {
  stop_workers();
  stop_listener();
  state_->await_restored();
}

void RunningShell::stop_workers() { state_->stop_workers(); }

void RunningShell::stop_listener() { state_->stop_listener(); }

base::Result<RunningShell> start_shell(ShellOptions options) {
  auto state = std::make_unique<RunningShell::State>();
  if (options.app) state->app = *options.app;
  state->events = BASE_TRY(desktop::events::EventWriter::spawn(options.event_log));
  if (options.event_log_opened) options.event_log_opened(*state->events);
  if (options.status) state->status = std::move(options.status);
  // A listener behind the setup gate runs once the gate opens; until then nobody answers its
  // channel, and control must not wait for an answer.
  state->status->update([waiting = options.setup_gate.has_value()](RuntimeSnapshot& snapshot) {
    snapshot.state = waiting ? "Waiting for setup" : "Enabled";
    snapshot.enabled = !waiting;
  });

  // The listener control channel: the local API's dictation routes, the shell handle and the
  // control relay send on it, and the listener reads it itself.
  if (options.stop) state->controller_stop = options.stop;
  auto [listener_sender, listener_receiver] = base::channel<recognition::ListenerRequest>(recognition::kRequestCapacity);
  state->listener_sender = listener_sender;
  local_api::Handlers handlers;
  handlers.dictation = listener_sender;
  if (auto* controller = std::get_if<DictationController>(&options.listener)) {
    state->controller = base::spawn(
        "tavrin-listener", [start = controller_start(std::move(*controller), *state->events, options.history,
                                                     std::move(listener_receiver), state->controller_stop, state->controller_bell,
                                                     state->status, state->app, state->event_tap,
                                                     std::move(options.setup_gate),
                                                     std::move(options.listener_failed))](std::stop_token stop) mutable {
          run_recognition_thread(std::move(start), std::move(stop));
        });
  } else {
    state->controller = base::spawn("tavrin-listener", [receiver = std::move(listener_receiver),
                                                        stop = state->controller_stop,
                                                        body = std::get<ListenerStandIn>(std::move(options.listener))]() mutable {
      body(std::move(receiver), *stop);
    });
  }

  // On a Wayland desktop with a shortcuts portal the desktop's presses reach the same controller.
  state->portal_shortcuts = start_portal_shortcuts(listener_sender, state->status, app_settings::current_bindings());

  // Control's dictation and paste-last reach the same controller as "/dictations".
  const auto controller = handlers.dictation;
  auto [control_sender, control_receiver] = base::channel<local_api::ControlMessage>(8);
  handlers.control = std::move(control_sender);
  handlers.developer = std::move(options.developer);
  auto place = BASE_TRY(app_settings_place(options.history, std::move(options.settings_reloaded)));
  state->shell.emplace(ShellHandle{.status = state->status,
                                   .listener = listener_sender,
                                   .event_tap = state->event_tap,
                                   .app = state->app,
                                   .setup_state = std::move(options.setup_state),
                                   .window_open = [app = state->app] { return app.main_window_visible(); },
                                   .window_pane = std::move(options.window_pane),
                                   .settings = std::move(place),
                                   .schedule_relaunch = schedule_installed_relaunch});
  // Status is answered where the request arrived; the control loop publishes the meeting phase.
  auto meeting_board = std::make_shared<MeetingPhaseBoard>();
  if (options.control_loop) handlers.answer_here = control::status_here(*state->shell, meeting_board);
  auto api = BASE_TRY(local_api::start_desktop(*state->events, std::move(handlers)));
  state->workers.api.emplace(std::move(api));
  state->workers.events = *state->events;
  if (options.stop) state->workers.stop = std::move(options.stop);

  if (options.recognition_worker) {
    auto [worker_sender, worker_receiver] = base::channel<WorkerMessage>(1);
    state->workers.worker_senders.push_back(std::move(worker_sender));
    auto receiver = std::make_shared<base::Receiver<WorkerMessage>>(std::move(worker_receiver));
    state->workers.recognition = spawn_desktop_worker(
        "recognition", [receiver, body = std::move(options.recognition_worker)] { body(*receiver); });
  }

  set_app(state->app);
  if (options.control_loop) {
    auto context = std::make_shared<CommandContext>(CommandContext{.shell = *state->shell});
    context->history = options.history;
    context->controller = controller;
    context->meeting_board = meeting_board;
    fill_running_app_services(*context);
    state->context = context;
    if (options.pump_control) {
      state->relay_services = std::make_shared<control::RelayServices>();
      state->loop = base::spawn("tavrin-control", [receiver = std::move(control_receiver),
                                                 route = control::listener_route(*context),
                                                 pump = std::move(*options.pump_control),
                                                 hold = std::move(options.relay_hold),
                                                 services = state->relay_services]() mutable {
        control::relay_control(receiver, route, pump, [] { wake_main_loop(); }, hold, services.get());
      });
      state->started = true;
      return RunningShell(std::move(state));
    }
    state->loop = base::spawn("tavrin-control", [receiver = std::move(control_receiver), context,
                                               answer = std::move(options.answer),
                                               meeting_events = std::move(options.meeting_events)]() mutable {
      if (!answer) {
        control::execute(receiver, *context, meeting_events ? &*meeting_events : nullptr);
        return;
      }
      while (auto message = receiver.recv()) {
        try {
          answer(std::move(message->first), std::move(message->second), *context);
        } catch (const std::exception& error) {
          BASE_ERROR("tavrin::macos_kivra", "control command failed", {"error", error.what()});
        }
      }
    });
  } else {
    state->untaken_control = std::move(control_receiver);
  }
  state->started = true;
  return RunningShell(std::move(state));
}

}  // namespace tavrin::desktop_shell::startup
