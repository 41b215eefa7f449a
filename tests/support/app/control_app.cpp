// A stand-in for the desktop app in end-to-end tests and benchmarks: the real local API with
// the app's control loop, quit path and event writer, around a scripted dictation listener and
// no window. Logs go to standard error.
//
//   tavrin_control_app [--listener idle|recording|silent|real] [--executor on|off] [--stuck-event-log]
//
// "real" runs the dictation controller itself (the microphone from TAVRIN_AUDIO_FIXTURE, no
// keyboard shortcuts) and lets the local API's dictation routes reach it; "silent" never answers
// a status query; "--executor off" never takes a control request;
// "--stuck-event-log" makes the event log a pipe nobody reads, so the writer's queue fills.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "app_paths/app_paths.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "local_api/discovery.hpp"
#include "macos_kivra/control.hpp"
#include "macos_kivra/listener_bridge.hpp"
#include "macos_kivra/shell.hpp"
#include "recognition/listener.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrin;
using namespace std::chrono_literals;

std::atomic<bool> terminated{false};

struct Options {
  std::string listener = "idle";
  bool executor = true;
  bool stuck_event_log = false;
};

// Waits up to 2 s for the discovery file to go.
bool discovery_file_gone(const fs::path& discovery) {
  for (int i = 0; i < 100; ++i) {
    std::error_code error;
    if (!fs::exists(discovery, error)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--listener" && i + 1 < argc) options.listener = argv[++i];
    else if (arg == "--executor" && i + 1 < argc) options.executor = std::string(argv[++i]) == "on";
    else if (arg == "--stuck-event-log") options.stuck_event_log = true;
  }
  return options;
}

// Answers status queries as scripted until it is asked to stop or its channel closes.
void scripted_listener(base::Receiver<control::ListenerCommand> commands, const std::string& script) {
  std::vector<base::OneshotSender<control::ListenerStatus>> unanswered;
  while (auto command = commands.recv()) {
    if (std::holds_alternative<control::ListenerStop>(*command)) {
      std::fprintf(stderr, "listener asked to stop\n");
      return;
    }
    auto reply = std::move(std::get<control::ListenerQuery>(*command).reply);
    control::ListenerStatus status;
    if (script == "silent") {
      unanswered.push_back(std::move(reply));
      continue;
    }
    if (script == "recording") status.recording = control::RecordingKind::dictation;
    (void)std::move(reply).send(status);
  }
}

int run(const Options& options) {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGTERM, [](int) { terminated.store(true); });
  auto folder = app_paths::app_data_dir();
  if (!folder) {
    std::fprintf(stderr, "no data folder: %s\n", folder.error().alternate().c_str());
    return 1;
  }
  const fs::path log_path = *folder / "logs" / "live.ndjson";
  fs::create_directories(log_path.parent_path());
  int held_reader = -1;
  if (options.stuck_event_log) {
    ::mkfifo(log_path.c_str(), 0600);
    held_reader = ::open(log_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  auto events = desktop::events::EventWriter::spawn(log_path);
  if (!events) {
    std::fprintf(stderr, "no event log: %s\n", events.error().alternate().c_str());
    return 1;
  }
  if (options.stuck_event_log) {
    // The pipe takes a few records, then the writer blocks and its queue fills.
    for (int i = 0; i < 100000; ++i) {
      if (!events->send(desktop::events::event::ApiAuthFailed{0, "GET", std::string(512, 'x')})) break;
      if (i % 64 == 0) std::this_thread::sleep_for(1ms);
    }
  }

  auto [listener_sender, listener_receiver] = base::channel<control::ListenerCommand>(8);
  local_api::Handlers handlers;
  std::optional<std::jthread> controller;
  std::optional<std::jthread> listener;
  auto controller_stop = std::make_shared<std::atomic<bool>>(false);
  if (options.listener == "real") {
    auto [requests, request_receiver] = base::channel<recognition::ListenerRequest>(recognition::kRequestCapacity);
    handlers.dictation = requests;
    controller = base::spawn("tavrin-listener", [&events = *events, controller_stop,
                                                 receiver = std::move(request_receiver)]() mutable {
      recognition::ListenerParts parts;
      // No keyboard here: a tap that never reports a key.
      auto [key_sender, key_receiver] = base::unbounded_channel<suppression::TapEvent>();
      auto keys = std::make_shared<std::optional<base::Sender<suppression::TapEvent>>>(std::move(key_sender));
      auto held = std::make_shared<std::optional<base::Receiver<suppression::TapEvent>>>(std::move(key_receiver));
      parts.start_tap = [held]() -> base::Result<suppression::TapHandle> {
        return suppression::TapHandle(std::move(**held), std::make_shared<suppression::PendingQueue>(),
                                      std::make_shared<suppression::TapControls>(), std::jthread());
      };
      parts.capture_context = [] {
        return base::Result<dictation::context::ForegroundContext>(dictation::context::ForegroundContext{});
      };
      auto ran = recognition::run_listener(events, std::nullopt, *controller_stop, std::nullopt, nullptr,
                                           std::move(receiver), std::move(parts));
      std::fprintf(stderr, "dictation controller ended%s%s\n", ran ? "" : ": ", ran ? "" : ran.error().alternate().c_str());
    });
    listener = base::spawn("listener-bridge", [receiver = std::move(listener_receiver), requests, controller_stop]() mutable {
      macos_kivra::bridge_listener_commands(receiver, requests, controller_stop);
    });
  } else {
    listener = base::spawn("tavrin-listener", [receiver = std::move(listener_receiver),
                                               script = options.listener]() mutable {
      scripted_listener(std::move(receiver), script);
    });
  }

  auto [control_sender, control_receiver] = base::channel<local_api::ControlMessage>(8);
  handlers.control = std::move(control_sender);
  auto api = local_api::start_desktop(*events, std::move(handlers));
  if (!api) {
    std::fprintf(stderr, "Error: %s\n", api.error().alternate().c_str());
    return 1;
  }
  const fs::path discovery = *folder / std::string(local_api::discovery::FILE_NAME);

  auto app = std::make_shared<macos_kivra::AppHandle>();
  macos_kivra::set_app(app);
  auto desktop = std::make_shared<macos_kivra::DesktopState>();
  control::RuntimeState state;
  state.listener_running = true;
  state.listener_status = "Ready";
  desktop->set(state);
  auto place = macos_kivra::app_settings_place(nullptr, [] { std::fprintf(stderr, "settings reloaded\n"); });
  if (!place) {
    std::fprintf(stderr, "Error: %s\n", place.error().alternate().c_str());
    return 1;
  }
  macos_kivra::ShellHandle shell{desktop, listener_sender, app, nullptr, nullptr, nullptr, nullptr, *place,
                                 macos_kivra::schedule_installed_relaunch};

  macos_kivra::DesktopWorkers workers;
  workers.events = *events;
  workers.api.emplace(std::move(*api));
  auto [worker_sender, worker_receiver] = base::channel<macos_kivra::WorkerMessage>(1);
  workers.worker_senders.push_back(std::move(worker_sender));
  // Stands for the recognition worker: it ends once told to stop, and tells whether other
  // programs could still find the app by then.
  auto shared_receiver = std::make_shared<base::Receiver<macos_kivra::WorkerMessage>>(std::move(worker_receiver));
  workers.recognition = macos_kivra::spawn_desktop_worker("recognition", [shared_receiver, discovery] {
    auto& receiver = *shared_receiver;
    while (receiver.recv()) {
    }
    const bool gone = discovery_file_gone(discovery);
    std::fprintf(stderr, "recognition worker ended; local-api.json %s\n", gone ? "gone" : "present");
  });

  std::optional<std::jthread> loop;
  if (options.executor) {
    loop = base::spawn("control-loop", [receiver = std::move(control_receiver), shell]() mutable {
      macos_kivra::control::execute(receiver, shell);
    });
  }
  std::fprintf(stdout, "ready\n");
  std::fflush(stdout);

  while (!app->wait_for_quit(100ms)) {
    if (terminated.load()) macos_kivra::quit_once();
  }
  std::fprintf(stderr, "quitting\n");
  macos_kivra::stop_workers(workers);
  std::fprintf(stderr, "workers stopped\n");
  (void)listener_sender.try_send(control::ListenerCommand(control::ListenerStop{}));
  controller_stop->store(true);
  controller.reset();
  // The stuck writer can now fail its write and end.
  if (held_reader >= 0) ::close(held_reader);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  base::log::install(base::log::descriptor_sink(STDERR_FILENO, false), *base::log::Filter::parse("info"));
  return run(read_options(argc, argv));
}
