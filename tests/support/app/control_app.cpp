// A stand-in for the desktop app in end-to-end tests and benchmarks: the desktop shell without
// its window, built by the same assembly as the app (macos_kivra::start_shell), with the real
// local API, control loop, quit path and event writer around a scripted dictation listener.
// Logs go to standard error.
//
//   tavrin_control_app [--listener idle|recording|silent|real] [--executor on|off] [--stuck-event-log]
//
// "real" runs the dictation controller itself (the microphone from TAVRIN_AUDIO_FIXTURE, no
// keyboard shortcuts, the settings from "settings.json") and lets the local API's dictation
// routes reach it; "silent" never answers a status query; "--executor off" never takes a control
// request;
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
#include "app_settings/persistence.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "local_api/discovery.hpp"
#include "macos_kivra/assembly.hpp"
#include "recognition/listener.hpp"
#include "tavrin/settings_wiring.hpp"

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

// No keyboard here: a tap that never reports a key (its sender is held by the caller), and an
// empty foreground.
recognition::ListenerParts keyless_parts(base::Receiver<suppression::TapEvent> keys) {
  recognition::ListenerParts parts;
  auto held = std::make_shared<std::optional<base::Receiver<suppression::TapEvent>>>(std::move(keys));
  parts.start_tap = [held]() -> base::Result<suppression::TapHandle> {
    return suppression::TapHandle(std::move(**held), std::make_shared<suppression::PendingQueue>(),
                                  std::make_shared<suppression::TapControls>(), std::jthread());
  };
  parts.capture_context = [] {
    return base::Result<dictation::context::ForegroundContext>(dictation::context::ForegroundContext{});
  };
  return parts;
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
  base::Fd held_reader;
  if (options.stuck_event_log) {
    ::mkfifo(log_path.c_str(), 0600);
    held_reader = base::file::open(log_path, O_RDONLY | O_NONBLOCK).value_or(base::Fd());
  }
  const fs::path discovery = *folder / std::string(local_api::discovery::FILE_NAME);

  std::optional<base::Sender<suppression::TapEvent>> keys;
  macos_kivra::ShellOptions shell_options;
  shell_options.event_log = log_path;
  if (options.listener == "real") {
    // The controller reads the applied settings, as under `tavrin listen`: the test's
    // "settings.json", the defaults when there is none.
    if (auto loaded = app_settings::persistence::load_settings(); !loaded) {
      std::fprintf(stderr, "Error: %s\n", loaded.error().alternate().c_str());
      return 1;
    }
    auto [key_sender, key_receiver] = base::unbounded_channel<suppression::TapEvent>();
    keys.emplace(std::move(key_sender));
    macos_kivra::DictationController controller;
    controller.parts = keyless_parts(std::move(key_receiver));
    controller.ended = [](const base::Result<void>& ran) {
      std::fprintf(stderr, "dictation controller ended%s%s\n", ran ? "" : ": ", ran ? "" : ran.error().alternate().c_str());
    };
    shell_options.listener = std::move(controller);
  } else {
    shell_options.listener = [script = options.listener](base::Receiver<control::ListenerCommand> commands) {
      scripted_listener(std::move(commands), script);
    };
  }
  shell_options.settings_reloaded = [] { std::fprintf(stderr, "settings reloaded\n"); };
  shell_options.control_loop = options.executor;
  // Stands for the recognition worker: it ends once told to stop, and tells whether other
  // programs could still find the app by then.
  shell_options.recognition_worker = [discovery](base::Receiver<macos_kivra::WorkerMessage>& receiver) {
    while (receiver.recv()) {
    }
    const bool gone = discovery_file_gone(discovery);
    std::fprintf(stderr, "recognition worker ended; local-api.json %s\n", gone ? "gone" : "present");
  };
  if (options.stuck_event_log) {
    shell_options.event_log_opened = [](const desktop::events::EventWriter& events) {
      // The pipe takes a few records, then the writer blocks and its queue fills.
      for (int i = 0; i < 100000; ++i) {
        if (!events.offer(desktop::events::event::ApiAuthFailed{0, "GET", std::string(512, 'x')})) break;
        if (i % 64 == 0) std::this_thread::sleep_for(1ms);
      }
    };
  }
  auto shell = macos_kivra::start_shell(std::move(shell_options));
  if (!shell) {
    std::fprintf(stderr, "Error: %s\n", shell.error().alternate().c_str());
    return 1;
  }
  std::fprintf(stdout, "ready\n");
  std::fflush(stdout);

  while (!shell->app()->wait_for_quit(100ms)) {
    if (terminated.load()) macos_kivra::quit_once();
  }
  std::fprintf(stderr, "quitting\n");
  shell->stop_workers();
  std::fprintf(stderr, "workers stopped\n");
  shell->stop_listener();
  // The stuck writer can now fail its write and end.
  held_reader.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  base::log::install(base::log::descriptor_sink(STDERR_FILENO, false), *base::log::Filter::parse("info"));
  tavrin::follow_settings();
  return run(read_options(argc, argv));
}
