// The desktop shell around scripted parts, for the end-to-end tests that a real start of
// `tavrin app` cannot script: a listener that never answers or answers as told, an executor that
// takes nothing, a stuck event log, a meeting in progress and the watcher's answer. The shell is
// built by the same assembly as the app (desktop_shell::start_shell), with the real local API,
// control loop, quit path and event writer. Logs go to standard error.
//
//   tavrin_control_app [--listener idle|recording|silent|no-speech|no-transcript|mute]
//                      [--executor on|off] [--stuck-event-log] [--window answers|silent]
//                      [--meeting idle|recording] [--watcher none|stopping|failed]
//                      [--meeting-deadline-ms N]
//
// Dictation and paste-last reach the scripted listener on the listener control channel, as they
// reach the controller in the app; onboarding-reset, meeting-record and meeting-stop are answered
// here by the app's forwarding operations over the scripted window and meeting watcher; every
// other command goes to the app's command table. "no-speech" answers a printing stop with done
// and then no speech, "no-transcript" answers it but never sends a transcript, "mute" never
// answers a request, "silent" never answers a status query; "--window silent" never answers,
// "--meeting recording" is the meeting state the quit guard sees, and "--watcher" is the event
// the watcher sends when a meeting request arrives (none: nothing before the deadline, 2 s
// unless told). "--executor off" never takes a control request; "--stuck-event-log" makes the
// event log a pipe nobody reads, so the writer's queue fills.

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
#include "base/file.hpp"
#include "base/log.hpp"
#include "local_api/discovery/discovery.hpp"
#include "base/thread.hpp"
#include "control/forwarded.hpp"
#include "desktop_shell/startup/assembly.hpp"
#include "desktop_shell/control/control.hpp"
#include "recognition/listener.hpp"
#include "modes/settings_wiring.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrin;
using namespace std::chrono_literals;

std::atomic<bool> terminated{false};

struct Options {
  std::string listener = "idle";
  bool executor = true;
  bool stuck_event_log = false;
  std::string window = "answers";
  std::string meeting = "idle";
  std::string watcher = "none";
  std::chrono::milliseconds meeting_deadline{2000};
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
    else if (arg == "--window" && i + 1 < argc) options.window = argv[++i];
    else if (arg == "--meeting" && i + 1 < argc) options.meeting = argv[++i];
    else if (arg == "--watcher" && i + 1 < argc) options.watcher = argv[++i];
    else if (arg == "--meeting-deadline-ms" && i + 1 < argc) options.meeting_deadline = std::chrono::milliseconds(std::stoi(argv[++i]));
  }
  return options;
}

// Answers the listener control channel as scripted until the stop flag is set.
void scripted_listener(base::Receiver<recognition::ListenerRequest> requests, const std::atomic<bool>& stop,
                       const std::string& script) {
  std::vector<base::OneshotSender<recognition::ListenerStatus>> unanswered;
  std::vector<base::OneshotSender<recognition::ListenerAnswer>> unanswered_requests;
  std::vector<base::OneshotSender<dictation::PrintReply>> unsent_transcripts;
  const auto answer = [&](base::OneshotSender<recognition::ListenerAnswer> reply, std::string message) {
    if (script == "mute") {
      unanswered_requests.push_back(std::move(reply));
    } else {
      (void)std::move(reply).send(recognition::ListenerReply{std::move(message), true});
    }
  };
  while (!stop.load()) {
    auto request = requests.recv_timeout(20ms);
    if (!request) {
      if (request.error() == base::RecvTimeoutError::disconnected) break;
      continue;
    }
    if (auto* dictation = std::get_if<recognition::request::Dictation>(&*request)) {
      answer(std::move(dictation->reply), "Stopped dictation");
      if (dictation->print && script == "no-speech") {
        (void)std::move(*dictation->print).send(dictation::PrintNoSpeech{});
      } else if (dictation->print && script != "no-transcript") {
        (void)std::move(*dictation->print).send(dictation::PrintText{"scripted words"});
      } else if (dictation->print) {
        unsent_transcripts.push_back(std::move(*dictation->print));
      }
    } else if (auto* paste = std::get_if<recognition::request::PasteLast>(&*request)) {
      answer(std::move(paste->reply), "Pasted the last dictation");
    } else if (auto* capture = std::get_if<recognition::request::Capture>(&*request)) {
      capture_host::CaptureReport report;
      report.changed = true;
      (void)std::move(capture->reply).send(report);
    } else if (auto* query = std::get_if<recognition::request::Status>(&*request)) {
      if (script == "silent") {
        unanswered.push_back(std::move(query->reply));
        continue;
      }
      recognition::ListenerStatus status;
      if (script == "recording") status.dictation = recognition::ListenerStatus::Dictation::shortcut;
      (void)std::move(query->reply).send(status);
    }
  }
  if (stop.load()) std::fprintf(stderr, "listener asked to stop\n");
}

// Runs one forwarded command on a thread of its own, as the app's workers do.
template <class F>
void beside(F&& work) {
  base::spawn("tavrin-control", std::forward<F>(work)).detach();
}

// The forwarded commands over the scripted parts; the rest goes to the command table.
void answer(control::ControlRequest request, base::OneshotSender<control::ControlResponse> reply,
            desktop_shell::CommandContext& context, const Options& options) {
  namespace cmd = control::command;
  auto& command = static_cast<control::ControlCommand::variant&>(request.command);
  if (request.version != control::CONTROL_VERSION) {
    desktop_shell::control::execute_request(context, std::move(request), std::move(reply));
  } else if (std::holds_alternative<cmd::OnboardingReset>(command)) {
    beside([window = options.window, reply = std::move(reply)]() mutable {
      std::optional<base::OneshotSender<control::OnboardingAnswer>> kept;
      (void)std::move(reply).send(control::reset_onboarding([&](base::OneshotSender<control::OnboardingAnswer> open) {
        if (window == "silent") kept.emplace(std::move(open));
        else (void)std::move(open).send(control::OnboardingAnswer{});
      }));
    });
  } else if (std::holds_alternative<cmd::MeetingStop>(command) || std::holds_alternative<cmd::MeetingRecord>(command)) {
    const auto kind = std::holds_alternative<cmd::MeetingStop>(command) ? control::MeetingRequestKind::stop
                                                                         : control::MeetingRequestKind::record;
    beside([options, kind, reply = std::move(reply)]() mutable {
      namespace ev = meeting::watcher::event;
      control::WaitingMeetingRequest waiting{kind, std::chrono::steady_clock::now() + options.meeting_deadline,
                                             std::move(reply)};
      std::optional<meeting::watcher::WatcherEvent> event;
      if (options.watcher == "failed") event = ev::MeetingFailed{"T", "E"};
      if (options.watcher == "stopping") event = ev::Stopping{};
      if (options.watcher == "recording") event = ev::MeetingRecording{"m1", "Standup", false};
      while (control::answer_meeting_request(waiting, event, std::chrono::steady_clock::now())) {
        event.reset();
        std::this_thread::sleep_for(100ms);
      }
    });
  } else if (std::holds_alternative<cmd::Quit>(command) || std::holds_alternative<cmd::Restart>(command)) {
    // The quit guard sees the scripted meeting state; the phase is put back after the quit
    // worker has taken its copy.
    const auto kept = context.meeting;
    if (options.meeting == "recording") context.meeting = desktop_shell::meeting_phase::Recording{"Standup", {}, context.clock->now()};
    desktop_shell::control::execute_request(context, std::move(request), std::move(reply));
    context.meeting = kept;
  } else {
    desktop_shell::control::execute_request(context, std::move(request), std::move(reply));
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
  base::Fd held_reader;
  if (options.stuck_event_log) {
    ::mkfifo(log_path.c_str(), 0600);
    held_reader = base::file::open(log_path, O_RDONLY | O_NONBLOCK).value_or(base::Fd());
  }
  const fs::path discovery = *folder / std::string(local_api::discovery::FILE_NAME);

  desktop_shell::ShellOptions shell_options;
  shell_options.event_log = log_path;
  shell_options.listener = [script = options.listener](base::Receiver<recognition::ListenerRequest> requests,
                                                       const std::atomic<bool>& stop) {
    scripted_listener(std::move(requests), stop, script);
  };
  shell_options.settings_reloaded = [] { std::fprintf(stderr, "settings reloaded\n"); };
  shell_options.control_loop = options.executor;
  shell_options.answer = [options](control::ControlRequest request, base::OneshotSender<control::ControlResponse> reply,
                                   desktop_shell::CommandContext& context) {
    answer(std::move(request), std::move(reply), context, options);
  };
  // Stands for the recognition worker: it ends once told to stop, and tells whether other
  // programs could still find the app by then.
  shell_options.recognition_worker = [discovery](base::Receiver<desktop_shell::WorkerMessage>& receiver) {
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
  auto shell = desktop_shell::start_shell(std::move(shell_options));
  if (!shell) {
    std::fprintf(stderr, "Error: %s\n", shell.error().alternate().c_str());
    return 1;
  }
  std::fprintf(stdout, "ready\n");
  std::fflush(stdout);

  while (!desktop_shell::wait_for_quit(shell->app(), 100ms)) {
    if (terminated.load()) desktop_shell::quit_once();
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
  tavrin::modes::follow_settings();
  return run(read_options(argc, argv));
}
