#include "desktop_shell/control/control.hpp"
#include "desktop_shell/control/command_steps.hpp"
#include "desktop_shell/window/window_story.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "capture_host/capture_host.hpp"
#include "capture_host/listing.hpp"
#include "control/model_switch.hpp"
#include "desktop/capabilities.hpp"
#include "desktop/i18n.hpp"
#include "dictation/text_replacements.hpp"
#include "control/vocabulary_edit.hpp"
#include "system_setup/setup_state.hpp"
#include "transcription/models.hpp"

namespace tavrin::desktop_shell::inline control {

namespace {

namespace ctl = ::tavrin::control;
constexpr const char* TARGET = "tavrin::macos_kivra::control";

using command_steps::done;
using command_steps::done_with;
using command_steps::error;
using command_steps::failure_reply;
using command_steps::labs_on;
using command_steps::reply_of;
using command_steps::send;
using command_steps::send_runtime;

// The "tavrin-control" threads that answer slow commands. A finished one waits for the next job,
// so a new thread starts only while every one there is busy (a model switch, a quit, a status
// waiting on the listener), not for each request.
class ControlWorkers {
 public:
  static ControlWorkers& shared() {
    // Never destroyed: idle workers wait on it until the process ends.
    static auto* workers = new ControlWorkers();
    return *workers;
  }

  base::Result<void> run(std::move_only_function<void()> job) {
    std::unique_lock lock(mutex_);
    if (idle_ == 0) {
      auto thread = base::try_spawn("tavrin-control", [this] { serve(); });
      if (!thread) return std::unexpected(thread.error());
      thread->detach();
      ++idle_;
    }
    jobs_.push_back(std::move(job));
    --idle_;
    lock.unlock();
    wake_.notify_one();
    return {};
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what the job held goes before the worker counts as idle
      lock.lock();
      ++idle_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;
  int idle_ = 0;  // workers not running a job and not yet promised one
};

}  // namespace

std::expected<void, ctl::ControlFailure> start_worker(Work work, std::optional<std::string> text,
                                                      base::OneshotSender<ctl::ControlResponse> reply) {
  if (auto started = work.send_start(); !started) {
    return std::unexpected(ctl::ControlFailure{std::move(started.error().message), "unavailable"});
  }
  auto started = ControlWorkers::shared().run([run = std::move(work.run), text = std::move(text),
                                               reply = std::move(reply)]() mutable {
    send(std::move(reply), reply_of(run(text)));
  });
  if (!started) {
    // The reply sender went with the job: the local API sees it dropped.
    BASE_ERROR(TARGET, "could not start a control thread", {"error", started.error().alternate()});
  }
  return {};
}

::tavrin::control::ListenerStatus listener_report(const recognition::ListenerStatus& status) {
  using D = recognition::ListenerStatus::Dictation;
  ::tavrin::control::ListenerStatus report;
  report.pending_jobs = status.jobs;
  if (status.dictation == D::shortcut) report.recording = ::tavrin::control::RecordingKind::dictation;
  if (status.dictation == D::programmatic) report.recording = ::tavrin::control::RecordingKind::service;
  return report;
}

std::expected<ctl::ListenerStatus, ctl::ControlFailure> ask_controller(
    const std::optional<ctl::RuntimeState>& runtime,
    const std::optional<base::Sender<recognition::ListenerRequest>>& controller) {
  if (!ctl::check_listener_ready(runtime)) return ctl::ListenerStatus{};
  const std::string late = "the listener didn't answer in time; check `tavrin status`";
  if (!controller) return std::unexpected(ctl::ControlFailure{late, "unavailable"});
  auto sender = *controller;
  auto [reply, answer] = base::oneshot<recognition::ListenerStatus>();
  auto queued = sender.try_send(recognition::ListenerRequest(recognition::request::Status{std::move(reply)}));
  if (!queued) {
    const std::string why = queued.error().is_full() ? "sending on a full channel" : "sending on a closed channel";
    return std::unexpected(ctl::ControlFailure{"could not reach the listener: " + why, "busy"});
  }
  auto status = answer.recv_timeout(std::chrono::seconds(3));
  if (!status) return std::unexpected(ctl::ControlFailure{late, "unavailable"});
  return listener_report(*status);
}

void answer_quit(QuitRequest request, const ShellHandle& shell) {
  const auto listener = ask_controller(shell.runtime_state(), shell.listener);
  if (auto guard = ctl::quit_guard(shell.meeting_report(), listener, request.force); !guard) {
    send(std::move(request.reply), failure_reply(guard.error()));
    return;
  }
  if (request.restart) {
    // "installed Tavrin": the install folder a relaunch can open again (Tavrin.app on macOS).
    const auto relaunch = shell.schedule_relaunch
                              ? shell.schedule_relaunch()
                              : std::expected<void, RelaunchError>(std::unexpected(
                                    RelaunchError(RelaunchFailure::not_installed, "no relaunch")));
    if (!relaunch) {
      BASE_DEBUG(TARGET, "restart refused", {"error", relaunch.error().message()});
      // Only a copy outside an install folder is told it cannot restart; a relaunch that did
      // not start is a failure, and the app keeps running either way.
      send(std::move(request.reply),
           relaunch.error().kind() == RelaunchFailure::not_installed
               ? ctl::error_reply("unsupported",
                                  "only an installed Tavrin can restart itself; quit it and open it again")
               : ctl::error_reply("failed", "couldn't restart Tavrin: " + relaunch.error().message()));
      return;
    }
    send(std::move(request.reply), done("Restarting Tavrin"));
  } else {
    send(std::move(request.reply), done("Quitting Tavrin"));
  }
  // The local API writes the answer while we wait; the quit then closes its server.
  // The listener ends on the stop flag that the shutdown sets.
  std::this_thread::sleep_for(shell.quit_delivery);
  if (request.before_quit) request.before_quit();
  if (!shell.app.quit_requested()) shell.app.quit();
}

std::expected<ctl::StatusReport, ctl::ControlFailure> status_report(const ShellHandle& shell,
                                                                     const ctl::MeetingReport& meeting) {
  ctl::StatusSources sources;
  sources.runtime = [&] { return shell.runtime_state(); };
  sources.ask_listener = [&] { return ask_controller(shell.runtime_state(), shell.listener); };
  sources.setup_state = shell.setup_state;
  sources.window_open = shell.window_open;
  sources.window_pane = shell.window_pane;
  sources.offering = shell.settings.offering;
  sources.desktop = [] { return std::optional(ctl::desktop_report(desktop::session_probe())); };
  return ctl::build_status(sources, meeting);
}

// --- The command table ------------------------------------------------------------------------

namespace {

using Response = ctl::ControlResponse;
namespace cmd = ctl::command;

// Runs `body` on a control worker; a thread that cannot start is logged and its reply sender
// dropped with it, so the local API answers "control-unavailable".
void start_control_thread(const std::function<bool(std::move_only_function<void()>)>& start,
                          std::move_only_function<void()> body) {
  if (start) {
    (void)start(std::move(body));
    return;
  }
  if (auto started = ControlWorkers::shared().run(std::move(body)); !started)
    BASE_ERROR(TARGET, "could not start a control thread", {"error", started.error().alternate()});
}

void start_control_thread(CommandContext& context, std::move_only_function<void()> body) {
  start_control_thread(context.start_thread, std::move(body));
}

base::Result<app_settings::AppSettings> load_settings(const CommandContext& context) {
  return app_settings::persistence::load_settings(context.shell.settings.path, context.shell.settings.flags);
}

// The same for a listing: a read of the file and nothing more.
base::Result<app_settings::AppSettings> read_settings(const CommandContext& context) {
  return app_settings::persistence::read_settings(context.shell.settings.path, context.shell.settings.flags);
}

Response read_failure(const base::Report& failure) {
  return error("internal", "couldn't read settings: " + failure.alternate());
}

// Has the app read an edited word list again, as a settings change does.
void after_list_edit(CommandContext& context, const app_settings::AppSettings& settings) {
  app_settings::apply(settings, context.shell.settings.flags);
  if (context.shell.settings.on_saved) context.shell.settings.on_saved();
  send_runtime(context, RuntimeCall{RUNTIME_RELOAD_SETTINGS, std::nullopt});
}

Response vocabulary_reply(const app_settings::AppSettings& settings) {
  ctl::payload::Vocabulary reply;
  for (const auto& entry : settings.vocabulary) reply.entries.push_back({entry.term(), entry.sounds_like()});
  return reply_of(std::move(reply));
}

// The edit is loaded, made and saved under the settings write lock, so that a change the window
// or another client saves meanwhile keeps both.
Response list_edit(CommandContext& context, const ctl::ControlCommand& command, bool vocabulary) {
  std::optional<std::expected<ctl::payload::Done, ctl::payload::Error>> edited;
  std::optional<app_settings::AppSettings> saved_settings;
  auto saved = app_settings::persistence::update_settings(
      context.shell.settings.path,
      [&](app_settings::AppSettings& settings) {
        edited = vocabulary ? dictation::vocabulary::apply_edit(settings.vocabulary, command)
                            : edit_replacements(settings.replacements, command);
        if (!*edited || !(*edited)->changed) return false;
        saved_settings = settings;
        return true;
      },
      context.shell.settings.flags);
  if (!saved) {
    if (!edited) return read_failure(saved.error());
    return error("internal", "couldn't save: " + saved.error().alternate());
  }
  if (!*edited) return reply_of(std::move(edited->error()));
  if (*saved && saved_settings) after_list_edit(context, *saved_settings);
  return reply_of(std::move(**edited));
}

Response copy_to_clipboard(CommandContext& context, const base::Result<std::string>& text) {
  if (!text) return error("failed", "couldn't copy it: " + text.error().alternate());
  auto pasteboard = context.clipboard ? context.clipboard() : nullptr;
  if (!pasteboard) return error("failed", "couldn't copy it: there is no clipboard");
  if (auto written = paste::write_transcript(*pasteboard, *text, false); !written)
    return error("failed", "couldn't copy it: " + written.error().alternate());
  return done_with("Copied the last meeting transcript", true);
}

Response check_for_updates(CommandContext& context) {
  if (context.updates_managed) return error("unsupported", "updates are managed by your organization");
  auto running = context.updater ? context.updater() : nullptr;
  if (!running) return error("unavailable", "this Tavrin build doesn't update itself");
  running->start_check();
  return done_with("Checking for updates; Tavrin shows what it finds", true);
}

Outcome window_story(CommandContext& context, const cmd::WindowStory& story) {
  const PlaygroundRequest request{story.story, story.variant, story.play};
  if (!labs_on(context, labs::LabsFeature::playground)) {
    // The window opens all the same; its update logs why the story didn't.
    context.window->open_story_window(request);
    return error("feature-off", desktop::i18n::translate_with("{}; opened the window", desktop::i18n::translate(kPlaygroundInLabs)));
  }
  const PlaygroundOpened opened = context.window->open_playground(request);
  if (!opened) return error(opened.error().code, opened.error().message);
  std::string text = "Opened the playground at " + *opened;
  if (story.variant) text += ", variant " + *story.variant;
  if (story.play) text += ", and played it";
  return done_with(std::move(text), true);
}

// The settings commands, over the one implementation of their handlers.
Outcome model_use(CommandContext& context, const cmd::ModelUse& use, Reply& reply) {
  auto settings = load_settings(context);
  if (!settings) return read_failure(settings.error());
  const std::string current = settings->transcription.language;
  auto language = transcription::models::parse_model_setting(
      current, use.model, use.language ? std::optional<std::string_view>(*use.language) : std::nullopt);
  if (!language) return error(language.error().code, language.error().message);
  if (!context.signed_in || !context.signed_in())
    return error("not-installed", "Tavrin isn't signed in; sign in from Tavrin's Settings first");
  if (!context.runtime) return error("unavailable", "the runtime is not running");
  if (auto sent = context.runtime(RuntimeCall{RUNTIME_SELECT_LANGUAGE, *language}); !sent)
    return error("unavailable", sent.error().alternate());
  auto status = context.shell.status;
  auto settings_path = context.shell.settings.path;
  auto flags = context.shell.settings.flags;
  start_control_thread(context, [reply = std::move(reply), language = *language, status, settings_path,
                                 flags]() mutable {
    ctl::ModelSwitchParts parts;
    parts.status = [status] {
      const auto snapshot = status ? status->snapshot() : nullptr;
      return snapshot ? runtime_state(*snapshot) : std::nullopt;
    };
    parts.load_settings = [settings_path, flags] {
      return app_settings::persistence::load_settings(settings_path, flags);
    };
    auto switched = ctl::await_model_switch(language, parts);
    send(std::move(reply), switched ? reply_of(std::move(*switched)) : failure_reply(switched.error()));
  });
  return std::nullopt;
}

void spawn_quit(CommandContext& context, bool force, bool restart, Reply& reply) {
  const auto meeting = meeting_report(context.meeting, context.clock->now());
  auto shell = context.shell;
  shell.meeting = [meeting] { return meeting; };
  auto runtime = context.runtime;
  auto window = context.window;
  QuitRequest request{force, restart, std::move(reply), [runtime, window] {
                        if (runtime) (void)runtime(RuntimeCall{RUNTIME_STOP, std::nullopt});
                        if (window) window->quit();
                      }};
  start_control_thread(context, [request = std::move(request), shell]() mutable {
    answer_quit(std::move(request), shell);
  });
}

void spawn_status(CommandContext& context, Reply& reply) {
  const auto meeting = meeting_report(context.meeting, context.clock->now());
  start_control_thread(context, [reply = std::move(reply), shell = context.shell, meeting]() mutable {
    auto report = status_report(shell, meeting);
    send(std::move(reply), report ? reply_of(std::move(*report)) : failure_reply(report.error()));
  });
}

}  // namespace

std::function<std::optional<ctl::ControlResponse>(const ctl::ControlRequest&)> status_here(
    ShellHandle shell, std::shared_ptr<const MeetingPhaseBoard> board) {
  return [shell = std::move(shell), board = std::move(board)](
             const ctl::ControlRequest& request) -> std::optional<ctl::ControlResponse> {
    if (request.version != ctl::CONTROL_VERSION || !std::get_if<cmd::Status>(&request.command)) return std::nullopt;
    const auto [phase, now] = board->read();
    auto report = status_report(shell, meeting_report(phase, now));
    return report ? reply_of(std::move(*report)) : failure_reply(report.error());
  };
}

namespace {

void spawn_onboarding_reset(CommandContext& context, Reply& reply) {
  context.window->show_pane(std::nullopt);
  start_control_thread(context, [reply = std::move(reply), window = context.window,
                                 wait = context.onboarding_wait]() mutable {
    const auto answer = window->open_onboarding(wait);
    if (!answer) {
      send(std::move(reply), error("unavailable", "the window didn't answer; try again"));
    } else if (!*answer) {
      send(std::move(reply), error("unsupported", answer->error()));
    } else {
      send(std::move(reply), done_with("Opened onboarding", true));
    }
  });
}

void spawn_launch_at_login(CommandContext& context, std::optional<bool> enabled, Reply& reply) {
  namespace login = desktop::login_item;
  const auto command = !enabled ? login::Command::Show : *enabled ? login::Command::TurnOn : login::Command::TurnOff;
  auto run = context.launch_at_login;
  start_control_thread(context, [reply = std::move(reply), run, command]() mutable {
    send(std::move(reply), reply_of(run ? run(command) : login::run_command(command)));
  });
}

ctl::MarvexCaptureOutcome outcome_of(const capture_host::LastCapture& last) {
  return ctl::MarvexCaptureOutcome{last.bundle.string(), std::string(capture_host::stage_name(last.stage)), last.words,
                                   last.gaps, last.missing_transcript};
}

ctl::MarvexCaptureSummary summary_of(const capture_host::CaptureSummary& s) {
  return ctl::MarvexCaptureSummary{s.id, s.bundle.string(), s.created_at_ms, s.duration_ms, s.mode, s.app, s.words,
                                   s.interrupted};
}

std::optional<std::string> path_text(const std::optional<std::filesystem::path>& path) {
  return path ? std::optional(path->string()) : std::nullopt;
}

// Why a capture command waits for setup, by name: the capture host runs inside the dictation
// listener, which starts only once the setup gate opens, so a capture (a replay too, which needs no
// account) waits for what the gate waits for. None when nothing is found missing (the gate is
// about to open) or the app is still starting.
std::optional<std::string> capture_setup_missing(const ctl::ControlFailure& failure,
                                                 const std::optional<ctl::RuntimeState>& runtime) {
  if (failure.code != "not-ready" || !runtime) return std::nullopt;
  namespace onboarding = desktop::onboarding;
  const std::uint32_t word = onboarding::setup_state(runtime->transcription_language);
  std::vector<std::string_view> missing;
  if ((word & 0xFFU) == 0)
    missing.push_back(desktop::i18n::translate(runtime->signed_in ? "a transcription model for the chosen language"
                                                         : "signing in to your Tavrin account"));
  if (((word >> 8) & 0x3U) != 0) missing.push_back(desktop::i18n::translate("a microphone on the sound server"));
  if (((word >> 16) & 0x3U) != 0) missing.push_back(desktop::i18n::translate("an X display that takes keyboard events"));
  if (missing.empty()) return std::nullopt;
  std::string listed;
  for (const auto item : missing) (listed += listed.empty() ? "" : ", ") += item;
  return desktop::i18n::translate_with("Annotate runs once Tavrin is set up; still missing: {}. Finish the setup in the Tavrin window",
                              listed);
}

// The annotate commands go to the listener, which owns the capture host; listing and lookup read
// the captures folder here, on the control worker.
Response run_captures(const ctl::ControlCommand& command, const ListenerRoute& route) {
  if (const auto* list = std::get_if<cmd::MarvexCaptureList>(&command)) {
    auto listed = capture_host::list_captures(capture_host::captures_folder(), list->limit);
    if (!listed) return error(listed.error().code, listed.error().message);
    ctl::payload::MarvexCaptures reply;
    for (const auto& s : *listed) reply.captures.push_back(summary_of(s));
    return reply_of(std::move(reply));
  }
  if (const auto* show = std::get_if<cmd::MarvexCaptureShow>(&command)) {
    auto found = capture_host::capture_detail(capture_host::captures_folder(), show->capture);
    if (!found) return error(found.error().code, found.error().message);
    return reply_of(ctl::MarvexCaptureDetail{summary_of(found->summary), found->window_title, found->transcript,
                                             found->note, found->missing_transcript, found->marks, found->keyframes,
                                             path_text(found->video), path_text(found->audio),
                                             path_text(found->contact_sheet)});
  }
  const auto& asked = std::get<cmd::MarvexCapture>(command);
  const auto snapshot = route.status ? route.status->snapshot() : nullptr;
  const auto runtime = snapshot ? runtime_state(*snapshot) : std::nullopt;
  if (auto ready = ctl::check_listener_ready(runtime); !ready) {
    if (auto missing = capture_setup_missing(ready.error(), runtime)) return error(std::string(ready.error().code), *missing);
    return failure_reply(ready.error());
  }
  if (!route.controller) return error("unavailable", "could not reach the listener: there is no listener");
  auto [answer_sender, answer] = base::oneshot<std::expected<capture_host::CaptureReport, recognition::CodedError>>();
  capture_host::CaptureRequest request;
  request.command = static_cast<capture_host::AnnotateCommand>(static_cast<std::uint8_t>(asked.action));
  auto controller = *route.controller;
  if (auto sent = controller.try_send(recognition::request::Capture{request, std::move(answer_sender)}); !sent)
    return error("unavailable", "could not reach the listener: its queue is full or closed");
  auto answered = answer.recv_timeout(route.wait);
  if (!answered) return error("busy", "the listener didn't answer in time; check `tavrin status`");
  if (!*answered) return error(answered->error().code, answered->error().message);
  const auto& report = **answered;
  ctl::MarvexCaptureStatus status;
  status.changed = report.changed;
  status.state = report.recording ? ctl::MarvexCaptureState::recording : ctl::MarvexCaptureState::idle;
  status.bundle = path_text(report.bundle);
  status.elapsed_ms = report.elapsed_ms;
  for (const auto& bundle : report.finishing) status.finishing.push_back(bundle.string());
  if (report.last) status.last = outcome_of(*report.last);
  return reply_of(std::move(status));
}

void spawn_captures(CommandContext& context, ctl::ControlCommand command, Reply& reply) {
  auto run = context.captures;
  start_control_thread(context, [reply = std::move(reply), run, route = listener_route(context),
                                 command = std::move(command)]() mutable {
    send(std::move(reply), run ? reply_of(run(command)) : run_captures(command, route));
  });
}

recognition::request::DictationAction listener_action(ctl::DictationAction action) {
  return static_cast<recognition::request::DictationAction>(static_cast<std::uint8_t>(action));
}

Response listener_reply(const recognition::ListenerAnswer& answer) {
  if (!answer) return error(answer.error().code, answer.error().message);
  return done_with(answer->message, answer->changed);
}

// Dictation and paste-last on their worker: the readiness check, the request to the controller,
// its answer (and for a printing stop, the transcript).
void run_listener_command(ctl::ControlCommand command, Reply reply, std::shared_ptr<RuntimeStatus> status,
                          std::optional<base::Sender<recognition::ListenerRequest>> controller,
                          std::chrono::milliseconds wait) {
  const auto snapshot = status ? status->snapshot() : nullptr;
  if (auto ready = ctl::check_listener_ready(snapshot ? runtime_state(*snapshot) : std::nullopt); !ready) {
    send(std::move(reply), failure_reply(ready.error()));
    return;
  }
  if (!controller) {
    send(std::move(reply), error("unavailable", "could not reach the listener: there is no listener"));
    return;
  }
  auto [answer_sender, answer] = base::oneshot<recognition::ListenerAnswer>();
  std::optional<base::OneshotReceiver<dictation::PrintReply>> transcript;
  recognition::ListenerRequest request = recognition::request::PasteLast{std::move(answer_sender)};
  if (const auto* dictate = std::get_if<cmd::Dictation>(&command)) {
    recognition::request::Dictation asked{listener_action(dictate->action), std::nullopt,
                                          std::move(std::get<recognition::request::PasteLast>(request).reply)};
    if (dictate->print) {
      auto [print_sender, print_receiver] = base::oneshot<dictation::PrintReply>();
      asked.print = std::move(print_sender);
      transcript.emplace(std::move(print_receiver));
    }
    request = std::move(asked);
  }
  if (auto sent = controller->try_send(std::move(request)); !sent) {
    send(std::move(reply), error("unavailable", "could not reach the listener: its queue is full or closed"));
    return;
  }
  auto answered = answer.recv_timeout(wait);
  if (!answered) {
    send(std::move(reply), error("busy", "the listener didn't answer in time; check `tavrin status`"));
    return;
  }
  if (!transcript || !*answered) {
    send(std::move(reply), listener_reply(*answered));
    return;
  }
  auto printed = transcript->recv_timeout(std::chrono::seconds(60));
  if (!printed) {
    send(std::move(reply), error("busy", "the transcript didn't arrive in time; check `tavrin status`"));
  } else if (const auto* text = std::get_if<dictation::PrintText>(&*printed)) {
    send(std::move(reply), reply_of(ctl::payload::Transcript{text->text}));
  } else if (const auto* failed = std::get_if<dictation::PrintFailed>(&*printed)) {
    send(std::move(reply), error("failed", failed->text));
  } else {
    send(std::move(reply), error("no-speech", "no speech was recorded; nothing to print"));
  }
}

std::string trimmed(std::string_view text) { return std::string(base::unicode::trim(text)); }

bool same_phrase(std::string_view a, std::string_view b) {
  return base::unicode::to_lower(base::unicode::trim(a)) == base::unicode::to_lower(base::unicode::trim(b));
}

}  // namespace

ListenerRoute listener_route(const CommandContext& context) {
  // The context's own controller (a test's) before the shell handle's listener control channel.
  return ListenerRoute{context.shell.status, context.controller ? context.controller : context.shell.listener,
                       context.listener_wait, context.start_thread};
}

std::optional<ctl::ControlCommand> dispatch_listener_command(const ListenerRoute& route, ctl::ControlCommand command,
                                                           Reply& reply) {
  const auto* dictate = std::get_if<cmd::Dictation>(&command);
  if (!dictate && !std::holds_alternative<cmd::PasteLast>(command)) return command;
  if (dictate && dictate->print && dictate->action != ctl::DictationAction::stop) {
    send(std::move(reply), error("invalid-value", "--print works only with `tavrin dictation stop`"));
    return std::nullopt;
  }
  start_control_thread(route.start_thread, [command = std::move(command), reply = std::move(reply),
                                            status = route.status, controller = route.controller,
                                            wait = route.wait]() mutable {
    run_listener_command(std::move(command), std::move(reply), status, controller, wait);
  });
  return std::nullopt;
}

Outcome execute_command(CommandContext& context, ctl::ControlCommand command, Reply& reply) {
  auto& variant = static_cast<ctl::ControlCommand::variant&>(command);
  // A saved change has the runtime read the settings again, after whatever the place tells.
  auto place = context.shell.settings;
  if (context.runtime) {
    place.on_saved = [told = std::move(place.on_saved), runtime = context.runtime] {
      if (told) told();
      (void)runtime(RuntimeCall{RUNTIME_RELOAD_SETTINGS, std::nullopt});
    };
  }
  return std::visit(
      [&](auto& c) -> Outcome {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::Status>) {
          spawn_status(context, reply);
          return std::nullopt;
        } else if constexpr (std::is_same_v<C, cmd::Quit> || std::is_same_v<C, cmd::Restart>) {
          spawn_quit(context, c.force, std::is_same_v<C, cmd::Restart>, reply);
          return std::nullopt;
        } else if constexpr (std::is_same_v<C, cmd::Dictation> || std::is_same_v<C, cmd::PasteLast>) {
          // Handed to their workers before the table; one that gets here is dispatched now.
          (void)dispatch_listener_command(listener_route(context), command, reply);
          return std::nullopt;
        } else if constexpr (std::is_same_v<C, cmd::Screenshot>) {
          return screenshot(context, c.pick, reply);
        } else if constexpr (std::is_same_v<C, cmd::MeetingRecord>) {
          return meeting_command(context, false, c.title, c.in_person, reply);
        } else if constexpr (std::is_same_v<C, cmd::MeetingStop>) {
          return meeting_command(context, true, std::nullopt, false, reply);
        } else if constexpr (std::is_same_v<C, cmd::MeetingCopyLast>) {
          return copy_to_clipboard(context, context.last_meeting_markdown
                                                ? context.last_meeting_markdown()
                                                : base::Result<std::string>(std::unexpected(
                                                      base::Report("there is no meeting transcript yet"))));
        } else if constexpr (std::is_same_v<C, cmd::SettingsGet>) {
          return ctl::settings::settings_get(place, c.key);
        } else if constexpr (std::is_same_v<C, cmd::SettingsSet>) {
          return ctl::settings::settings_set(place, c.key, c.value);
        } else if constexpr (std::is_same_v<C, cmd::SettingsApply>) {
          return ctl::settings::settings_apply(place, c.values);
        } else if constexpr (std::is_same_v<C, cmd::ModelUse>) {
          return model_use(context, c, reply);
        } else if constexpr (std::is_same_v<C, cmd::WindowShow>) {
          context.window->show_pane(c.pane);
          return done_with("Opened the window", true);
        } else if constexpr (std::is_same_v<C, cmd::WindowHide>) {
          if (context.window->visible() && context.window->hide()) return done_with("Closed the window", true);
          return done_with("The window isn't open", false);
        } else if constexpr (std::is_same_v<C, cmd::OnboardingReset>) {
          spawn_onboarding_reset(context, reply);
          return std::nullopt;
        } else if constexpr (std::is_same_v<C, cmd::WindowStory>) {
          return window_story(context, c);
        } else if constexpr (std::is_same_v<C, cmd::HistoryClear>) {
          return clear_history(context);
        } else if constexpr (std::is_same_v<C, cmd::CheckForUpdates>) {
          return check_for_updates(context);
        } else if constexpr (std::is_same_v<C, cmd::LaunchAtLogin>) {
          spawn_launch_at_login(context, c.enabled, reply);
          return std::nullopt;
        } else if constexpr (std::is_same_v<C, cmd::VocabularyList>) {
          auto settings = read_settings(context);
          if (!settings) return read_failure(settings.error());
          return vocabulary_reply(*settings);
        } else if constexpr (std::is_same_v<C, cmd::ReplacementsList>) {
          auto settings = read_settings(context);
          if (!settings) return read_failure(settings.error());
          return reply_of(ctl::payload::Replacements{settings->replacements});
        } else if constexpr (std::is_same_v<C, cmd::VocabularyAdd> || std::is_same_v<C, cmd::VocabularyRemove>) {
          return list_edit(context, command, true);
        } else if constexpr (std::is_same_v<C, cmd::ReplacementsAdd> || std::is_same_v<C, cmd::ReplacementsRemove>) {
          return list_edit(context, command, false);
        } else {
          static_assert(std::is_same_v<C, cmd::MarvexCapture> || std::is_same_v<C, cmd::MarvexCaptureList> ||
                        std::is_same_v<C, cmd::MarvexCaptureShow>);
          spawn_captures(context, command, reply);
          return std::nullopt;
        }
      },
      variant);
}

void execute_request(CommandContext& context, ctl::ControlRequest request, Reply reply) {
  if (request.version != ctl::CONTROL_VERSION) {
    send(std::move(reply), ctl::version_mismatch_reply(request.version));
    return;
  }
  auto command = dispatch_listener_command(listener_route(context), std::move(request.command), reply);
  if (!command) return;
  if (auto outcome = execute_command(context, std::move(*command), reply)) send(std::move(reply), std::move(*outcome));
}

// --- Meetings -----------------------------------------------------------------------------------

ctl::MeetingReport meeting_report(const MeetingPhase& phase, base::Clock::time_point now) {
  ctl::MeetingReport report;
  if (std::holds_alternative<meeting_phase::Starting>(phase)) report.state = "starting";
  if (std::holds_alternative<meeting_phase::Transcribing>(phase)) report.state = "transcribing";
  if (const auto* recording = std::get_if<meeting_phase::Recording>(&phase)) {
    report.state = "recording";
    report.title = recording->title;
    const auto elapsed = now > recording->started ? now - recording->started : base::Clock::duration::zero();
    report.elapsed_seconds =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  }
  return report;
}

Outcome meeting_command(CommandContext& context, bool stop, const std::optional<std::string>& title, bool in_person,
                        Reply& reply) {
  if (!context.meetings_enabled || !context.meetings_enabled()) {
    if (context.shell.settings.flags.has(policy::DISABLE_MEETINGS))
      return error("feature-off", "Meetings are managed by your organization");
    return error("feature-off", "Meetings are off; turn them on with `tavrin settings set meetings.enabled on`");
  }
  std::optional<meeting::MeetingCommand> to_send;
  const auto& phase = context.meeting;
  if (std::holds_alternative<meeting_phase::Idle>(phase)) {
    if (stop) return done_with("No meeting is recording", false);
    std::optional<std::string> sent_title;
    if (title && !base::unicode::trim(*title).empty()) sent_title = *title;
    if (in_person) {
      to_send = meeting::command::StartInPerson{std::move(sent_title)};
    } else {
      to_send = meeting::command::Start{std::move(sent_title)};
    }
  } else if (std::holds_alternative<meeting_phase::Starting>(phase)) {
    if (!stop) return done_with("A meeting recording is already starting", false);
    to_send = meeting::command::Stop{};
  } else if (const auto* recording = std::get_if<meeting_phase::Recording>(&phase)) {
    if (!stop) return done_with("Already recording “" + recording->title + "”", false);
    to_send = meeting::command::Stop{};
  } else {
    if (!stop) return error("busy", "the last meeting is still transcribing; try again when it finishes");
    return done_with("The meeting is already transcribing", false);
  }
  auto sent = context.meetings ? context.meetings(std::move(*to_send))
                               : base::Result<void>(std::unexpected(base::Report("there is no meeting recorder")));
  if (!sent) return error("unavailable", "could not reach the meeting recorder: " + sent.error().alternate());
  context.pending_meeting_replies.push_back(
      PendingMeetingReply{stop ? ctl::MeetingRequestKind::stop : ctl::MeetingRequestKind::record,
                          context.clock->now() + context.meeting_reply_wait, std::move(reply)});
  return std::nullopt;
}

void resolve_meeting_replies(CommandContext& context, const meeting::MeetingEvent* event) {
  const auto now = context.clock->now();
  std::optional<meeting::MeetingEvent> offered;
  if (event) offered = *event;
  std::erase_if(context.pending_meeting_replies,
                [&](PendingMeetingReply& entry) { return !ctl::answer_meeting_request(entry, offered, now); });
}

void apply_meeting_event(CommandContext& context, const meeting::MeetingEvent& event) {
  namespace ev = meeting::event;
  constexpr const char* SHELL = "tavrin::macos_kivra";
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::Starting>) {
          context.meeting = meeting_phase::Starting{};
        } else if constexpr (std::is_same_v<E, ev::Started>) {
          context.meeting = meeting_phase::Recording{e.title, {}, context.clock->now(), e.meeting_id};
        } else if constexpr (std::is_same_v<E, ev::TitleChanged>) {
          if (auto* recording = std::get_if<meeting_phase::Recording>(&context.meeting)) recording->title = e.title;
        } else if constexpr (std::is_same_v<E, ev::ChaptersChanged>) {
          if (auto* recording = std::get_if<meeting_phase::Recording>(&context.meeting))
            recording->chapters = e.chapters;
        } else if constexpr (std::is_same_v<E, ev::Transcribing>) {
          context.meeting = meeting_phase::Transcribing{};
        } else if constexpr (std::is_same_v<E, ev::CallEnded>) {
          BASE_INFO(SHELL,
                    e.will_stop ? "the call ended; the recording stops after its grace unless kept"
                                : "the call ended; the recording continues until Stop",
                    {"app", e.app_name});
        } else if constexpr (std::is_same_v<E, ev::Finished>) {
          BASE_INFO(SHELL, "meeting transcript ready", {"id", e.manifest.id});
          context.meeting = meeting_phase::Idle{};
        } else if constexpr (std::is_same_v<E, ev::Failed>) {
          BASE_ERROR(SHELL, "meeting failed", {"title", e.title}, {"error", e.message});
          context.meeting = meeting_phase::Idle{};
          if (context.window) {
            context.window->show_meeting_error(e.title + ": " + e.message, e.recorded);
            context.window->show_pane(ctl::WindowPane::meetings);
          }
        }
      },
      event);
  if (context.meeting_board) context.meeting_board->publish(context.meeting, *context.clock);
}

// --- History and word lists ------------------------------------------------------------------------

Response clear_history(CommandContext& context) {
  if (!context.history) return error("unavailable", "history couldn't be opened");
  const auto count = context.history->len();
  if (count == 0) return done_with("History is already empty", false);
  if (auto cleared = context.history->clear(); !cleared)
    return error("failed", "couldn't clear history: " + cleared.error().alternate());
  return done_with("Cleared " + std::to_string(count) + " dictation" + (count == 1 ? "" : "s"), true);
}

std::expected<ctl::payload::Done, ctl::payload::Error> edit_replacements(
    std::vector<app_settings::TextReplacement>& replacements, const ctl::ControlCommand& command) {
  using Status = dictation::text_replacements::UpsertStatus;
  if (const auto* add = std::get_if<cmd::ReplacementsAdd>(&command)) {
    auto status = dictation::text_replacements::upsert(replacements, add->heard, add->pasted);
    if (!status) return std::unexpected(ctl::payload::Error{"invalid-value", status.error().message()});
    const std::string heard = trimmed(add->heard);
    switch (*status) {
      case Status::added:
        return ctl::payload::Done{"Added “" + heard + "” → “" + add->pasted + "”", true};
      case Status::updated:
        return ctl::payload::Done{"“" + heard + "” now pastes “" + add->pasted + "”", true};
      case Status::unchanged:
        break;
    }
    return ctl::payload::Done{"“" + heard + "” already pastes “" + add->pasted + "”", false};
  }
  if (const auto* remove = std::get_if<cmd::ReplacementsRemove>(&command)) {
    const auto before = replacements.size();
    std::erase_if(replacements, [&](const auto& pair) { return same_phrase(pair.matched_phrase, remove->heard); });
    const std::string heard = trimmed(remove->heard);
    if (replacements.size() < before) return ctl::payload::Done{"Removed “" + heard + "”", true};
    return ctl::payload::Done{"“" + heard + "” isn't in Replace words", false};
  }
  return std::unexpected(ctl::payload::Error{"internal", "not a Replace words edit"});
}

// --- Screenshots --------------------------------------------------------------------------------------

Outcome screenshot(CommandContext& context, bool pick, Reply& reply) {
  if (!labs_on(context, labs::LabsFeature::screenshots))
    return error("disabled", "Labs › Screenshots is off; turn it on with `tavrin settings set labs.screenshots on`");
  if (pick) {
    if (!context.picker || !context.picker->available())
      return error("failed", "this Tavrin build has no screenshot picker yet");
    if (context.picker->open()) return done_with("Opened the screenshot picker", true);
    return done_with("The screenshot picker is already open", false);
  }
  start_control_thread(context, [reply = std::move(reply), gate = context.labs_enabled,
                                 take = context.take_screenshot]() mutable {
    if (!gate || !gate(labs::LabsFeature::screenshots)) {
      send(std::move(reply), error("failed", "Labs › Screenshots is off"));
      return;
    }
    auto saved = take ? take() : base::Result<std::filesystem::path>(std::unexpected(
                                     base::Report("this Tavrin build can't take screenshots yet")));
    send(std::move(reply), saved ? done_with(saved->string(), true) : error("failed", saved.error().alternate()));
  });
  return std::nullopt;
}

}  // namespace tavrin::desktop_shell::control
