#include "desktop_shell/startup/first_steps.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app_settings/persistence/persistence.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "desktop/i18n.hpp"
#include "desktop/onboarding.hpp"
#include "desktop_shell/control/control.hpp"
#include "desktop_shell/control/developer_channel.hpp"
#include "desktop_shell/overlays/hud_overlay.hpp"
#include "desktop_shell/overlays/sound_preview_paint.hpp"
#include "desktop_shell/startup/runtime.hpp"
#include "desktop_shell/status_item/main_menu.hpp"
#include "desktop_shell/window/main_window.hpp"
#include "desktop_shell/window/window_host.hpp"
#include "desktop_shell/workers/meetings.hpp"
#include "desktop_shell/workers/process_watch.hpp"
#include "feedback/feedback.hpp"
#include "keyboard/keyboard.hpp"
#include "keyboard_input_sources/input_sources.hpp"
#include "kivra/app/heap.hpp"
#include "kivra/platform/activation.hpp"
#include "kivra/platform/services.hpp"
#include "kivra/playground/playground.hpp"
#include "kivra_ui/app.hpp"
#include "kivra_ui/history/actions.hpp"
#include "kivra_ui/links.hpp"
#include "kivra_ui/stories/hud_stories.hpp"
#include "kivra_ui/window_state.hpp"
#include "labs/labs.hpp"
#include "meeting/delta.hpp"
#include "meeting/watcher/watcher.hpp"
#include "platform/desktop_session.hpp"
#include "platform/x11_display.hpp"
#include "procwatch/procwatch.hpp"
#include "recognition/hud.hpp"
#include "recognition/listener.hpp"
#include "system_setup/setup_state.hpp"
#include "updater/platform.hpp"
#include "transcription/language_id.hpp"
#include "vision/download.hpp"

namespace tavrin::desktop_shell::inline startup::first_steps {

namespace {

constexpr const char* kTarget = "tavrin::macos_kivra";
using namespace std::chrono_literals;

procwatch::Watcher watcher_config() {
  procwatch::Watcher watcher;
  watcher.name = "tavrin";
  watcher.status_every = std::chrono::seconds(3600);
  watcher.footprint_warn = 1'073'741'824;
  watcher.growth_warn = 268'435'456;
  watcher.cpu_warn = 0.8;
  watcher.interval = std::chrono::seconds(10);
  watcher.growth_window = std::chrono::seconds(60);
  watcher.cpu_window = std::chrono::seconds(60);
  return watcher;
}

// A test build's scripted meeting watcher in place of the real one (see test_watcher): it ends
// at the stop flag or when the shell's request channel closes.
std::jthread start_scripted_watcher(std::string script, std::shared_ptr<std::atomic<bool>> stop,
                                    base::Sender<meeting::MeetingEvent> events,
                                    base::Receiver<meeting::MeetingCommand> requests) {
  BASE_INFO(kTarget, "a scripted meeting watcher stands for the real one", {"script", script});
  return base::spawn("tavrin-meetings", [script = std::move(script), stop = std::move(stop),
                                         events = std::move(events), requests = std::move(requests)]() mutable {
    namespace ev = meeting::watcher::event;
    (void)events.send(ev::MeetingRecording{"m1", "Standup", false});
    while (!stop->load(std::memory_order_acquire)) {
      auto request = requests.recv_timeout(100ms);
      if (!request) {
        if (request.error() == base::RecvTimeoutError::disconnected) return;
        continue;
      }
      if (script == "failed") (void)events.send(ev::MeetingFailed{"T", "E"});
    }
  });
}

// Opens a link the platform handed the app, in a turn of the window.
// `installed`: the window got its playground at start.
void open_window_link(kivra::states::States& states, const kivra::app::AppHandle& handle, const std::string& link,
                      kivra::el::tx::Tx& tx, bool installed) {
  const kivra_ui::LinkReach reach{{labs::playground_enabled(), installed}, [handle] { show_app(handle); }};
  kivra_ui::open_link(states.get<kivra_ui::DesktopWindowState>(), link, tx, reach);
}

}  // namespace

void pause_after(std::string_view step, const std::atomic<bool>& stop) {
  static const char* const wanted = std::getenv("TAVRIN_STARTUP_PAUSE");
  if (wanted == nullptr) return;
  const std::string_view given(wanted);
  const auto at = given.find('@');
  if (given.substr(0, at) != step) return;
  auto limit = std::chrono::milliseconds(std::chrono::minutes(1));
  if (at != std::string_view::npos) {
    long long ms = 0;
    const auto digits = given.substr(at + 1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), ms).ec == std::errc{})
      limit = std::chrono::milliseconds(ms);
  }
  BASE_INFO(kTarget, "start-up paused", {"step", std::string(step)});
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!stop.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
}

base::Result<LoadedAtStart> load_at_start(const std::shared_ptr<std::atomic<bool>>& stop) {
  // 1. Windows, timers and the app's state belong to the main thread.
  if (!kivra::platform::on_main_thread()) return std::unexpected(base::Report("desktop startup requires the main thread"));
  stop->store(false);
  // The allocator's arenas are shared among the threads the steps below start.
  kivra::app::keep_freed_memory();
  // The display the app starts on is its session: once that server has gone, the app ends
  // rather than connect to whichever server takes the freed display number. Without a display
  // the keyboard's layout step below says so.
  (void)::platform::x11::hold_display_session();

  // 3. The process watch, when the process can be sampled.
  if (procwatch::snapshot()) {
    auto watch = base::try_spawn("procwatch", [watcher = watcher_config()](std::stop_token token) mutable {
      process_watch_loop(std::move(watcher), std::chrono::seconds(10), token);
    });
    if (watch) watch->detach();
  }

  // 4. Keyboard: a layout is needed for every shortcut and paste. Both go through X11, so a
  // Wayland session without XWayland has neither, and the window still opens to say so.
  keyboard_input_sources::ensure_observer();
  if (auto layout = keyboard::ensure_layout(); !layout) {
    // Outside a Wayland session there is no window to open either: the layout's error says why.
    const auto session = ::platform::desktop_session::current();
    if (session.x_display || session.wayland.empty()) return std::unexpected(std::move(layout.error()));
    BASE_WARN(kTarget, "no keyboard layout without an X display: shortcuts and paste are unavailable",
              {"error", layout.error().alternate()});
  }

  // 5. What an earlier update left beside the install folder.
  updater::platform::remove_earlier_updates();

  // 6. Settings: defaults when they cannot be read, and the main window says so.
  std::optional<std::string> settings_notice;
  app_settings::AppSettings settings;
  auto loaded = test_settings_load_fails()
                    ? base::Result<app_settings::AppSettings>(std::unexpected(base::Report("the test build's settings load failed")))
                    : app_settings::persistence::load_settings();
  if (loaded) {
    settings = std::move(*loaded);
  } else {
    BASE_ERROR("tavrin::app_settings::persistence", "could not load settings", {"error", loaded.error().alternate()});
    settings_notice = desktop::i18n::translate_with(
        "Tavrin couldn't read its settings and started with defaults. ({})", loaded.error().alternate());
  }

  // 7. The spoken-language model, fetched in the background when automatic language or detection
  // needs it, so that the first such dictation does not wait for it; the Dictation page follows
  // the download.
  transcription::language_id::prepare_if_needed(
      transcription::language_id::model_store(),
      transcription::language_id::LanguageSettings{settings.transcription.language, settings.language_detection});

  // The vision models' presence check, which may start their download in the background, when
  // speakers are to be recognised by sight.
  if (const auto& meetings = settings.meetings; meetings.speaker_recognition &&
                                                (meetings.visual_speaker_id || meetings.webcam_speaker_id)) {
    vision::download::ensure_models();
  }

  // 9. Feedback sounds: the app runs without cues when they cannot start.
  (void)feedback::start();

  // 10, 11. Keyboard language and onboarding.
  std::optional<std::string> input_source;
  if (settings.keyboard_language.enabled) input_source = keyboard_input_sources::current_source_id();
  const bool setup_ready = desktop::onboarding::setup_ready(desktop::onboarding::setup_state(settings.transcription.language));
  desktop::onboarding::recheck_identity(settings, setup_ready);
  const bool onboarding_complete = desktop::onboarding::is_complete();

  // 12. History.
  std::shared_ptr<history::History> history;
  if (auto opened = history::History::open(settings.history_retention)) {
    history = std::move(*opened);
  } else {
    BASE_WARN(kTarget, "dictation history is unavailable", {"error", opened.error().alternate()});
  }
  pause_after("history", *stop);
  return LoadedAtStart{std::move(settings_notice), std::move(settings), std::move(input_source), setup_ready,
                       onboarding_complete, std::move(history)};
}

DesktopApp make_desktop_app(const LoadedAtStart& loaded, bool hidden, std::optional<std::string> link) {
  const auto launch = launch_presentation(loaded.settings_notice.has_value(), hidden, loaded.onboarding_complete,
                                          loaded.setup_ready, loaded.settings.show_dock_icon);
  // The Sounds dialog's miniature HUD is drawn with the HUD's own shader, after the window's content;
  // each frame's miniature follows from the dialog's state alone.
  // The playground is the window's from start to end: the Labs feature counts as it was at start.
  const bool playground_on = labs::playground_enabled();
  const bool playground_installed = playground_on && kivra::playground::offered_by_env();
  auto app = kivra_ui::app::desktop_kivra_app(loaded.onboarding_complete, playground_on, launch.code == 0)
                 .paint(paint_sound_set_preview, sound_set_preview_stamp, true);
  const kivra::app::AppHandle handle = app.handle();
  kivra_ui::app::hand_visibility(handle);
  // A second launch asks this one to show itself. It may come as soon as the discovery file is
  // out, long before the menu target below exists: the request waits on the main thread, which
  // runs it once the loop turns, and by then the target is in place. The shell handles reopen
  // itself, so Kivra's own bringing forward stays off.
  auto reopen_target = std::make_shared<std::weak_ptr<MenuTarget>>();
  kivra::platform::reopen::set_app_handler([reopen_target](bool has_visible_windows) {
    if (auto target = reopen_target->lock()) target->handle_reopen();
    return has_visible_windows;
  });
  // A link that a browser, `xdg-open` or a second `tavrin app <link>` hands over opens in the
  // window, and so does the link this launch was given; Kivra opens the socket as its loop starts.
  kivra::app::Incoming incoming;
  incoming.app_id = "tavrin";
  incoming.url = [handle, playground_installed](kivra::states::States& states, const std::string& url, kivra::el::tx::Tx& tx) {
    open_window_link(states, handle, url, tx, playground_installed);
  };
  incoming.launch_url = std::move(link);
  app = std::move(app).incoming(std::move(incoming));
  return DesktopApp{launch, playground_installed, std::move(app), handle, std::move(reopen_target)};
}

ShellStart shell_start(const LoadedAtStart& loaded, const DesktopApp& main_app,
                       const std::shared_ptr<std::atomic<bool>>& stop, const std::filesystem::path& event_log,
                       std::optional<std::string> device) {
  const auto& settings = loaded.settings;
  const kivra::app::AppHandle& handle = main_app.handle;
  const bool setup_ready = loaded.setup_ready;
  const auto& history = loaded.history;
  auto [gate_sender, gate_receiver] = base::channel<WorkerMessage>(1);
  // The runtime's requests; made here so that the listener's failure reaches the runtime at once.
  auto [runtime_sender, runtime_receiver] = base::unbounded_channel<RuntimeRequest>();
  ShellOptions options;
  options.event_log = event_log;
  options.app = handle;
  DictationController controller;
  controller.device = std::move(device);
  // 16 (made here, since the listener is started with the local API): the HUD updates, drained
  // by the main thread's turn.
  auto [hud_sender, hud_updates] = base::unbounded_channel<kivra_hud::HudUpdate>();
  controller.hud = hud_sender;
  transcription::language_id::watch::subscribe(hud_language_subscriber(hud_sender));
  // The listener's HUD posts wake the main loop by the process's one wake rule.
  auto hud_link = std::make_shared<recognition::hud::MainLoopLink>([] { wake_main_loop(); });
  controller.parts.hud_link = hud_link;
  // The paste of the last meeting (a shortcut or `tavrin paste-last` with the meeting flag): the
  // lines no copy or paste handed out yet.
  controller.parts.meeting_paste = [](paste::Paster& paster) -> base::Result<void> {
    BASE_TRY(meeting::delta::paste_new(meeting::delta::shared_delta(), paster));
    return {};
  };
  controller.parts.close_events_at_end = false;
  controller.parts.capture_host = capture_host_factory();
  // The listener's capture host and the capture capsule with its ink overlay follow one pen.
  auto pen_and_ink = std::make_shared<capture_host::PenAndInk>();
  controller.parts.pen_and_ink = pen_and_ink;
  options.listener = std::move(controller);
  if (test_listener_mute()) {
    // A test build's listener that never answers: every request is held until the stop flag.
    BASE_INFO(kTarget, "a listener that never answers stands for the dictation controller");
    options.listener = [](base::Receiver<recognition::ListenerRequest> requests, const std::atomic<bool>& stopping) {
      std::vector<recognition::ListenerRequest> held;
      while (!stopping.load(std::memory_order_acquire)) {
        auto request = requests.recv_timeout(100ms);
        if (request) {
          held.push_back(std::move(*request));
        } else if (request.error() == base::RecvTimeoutError::disconnected) {
          return;
        }
      }
    };
  }
  options.history = history;
  options.stop = stop;
  if (!setup_ready) options.setup_gate = std::move(gate_receiver);
  if (test_executor_off()) {
    // A test build's relay that takes nothing: each control request waits until the quit.
    BASE_INFO(kTarget, "a relay that takes no control request stands for the executor");
    options.relay_hold = [stop] {
      while (!stop->load(std::memory_order_acquire)) std::this_thread::sleep_for(50ms);
    };
  }
  options.listener_failed = [runtime_sender](const std::string& text) mutable {
    (void)runtime_sender.send(RuntimeRequest{RuntimeRequest::LISTENER_FAILED, text});
  };
  // The relay "tavrin-control" hands the control requests to the pump on this thread.
  auto [pump_control, control_queue] = base::channel<local_api::ControlMessage>(8);
  options.pump_control = std::move(pump_control);
  // Developer requests reach the pump through "tavrin-developer-calls"; only a build with the
  // developer channel lets the local API send them.
  auto [developer_sender, developer_input] = base::channel<local_api::DeveloperMessage>(DEVELOPER_REQUESTS_CAPACITY);
  if (developer_channel_built()) options.developer = developer_sender;
  install_test_screen_access();
  // The runtime's status is the one record of what runs: it starts from the loaded settings, the
  // shell marks the listener in it, and "tavrin-runtime" keeps it from then on.
  auto status = std::make_shared<RuntimeStatus>();
  status->publish(RuntimeSnapshot{.state = "Waiting for setup", .language = settings.transcription.language,
                                  .settings = settings});
  options.status = status;
  // The windows read the runtime's status through the process's runtime handle; each change wakes
  // the main loop, whose next turn takes it over, and the views subscribed on the shell handle.
  follow_for_windows(status, [] { runtime_status_changed(); });
  // The probes run now, for the language the runtime holds now.
  options.setup_state = [status, language = settings.transcription.language] {
    const auto snapshot = status->snapshot();
    return desktop::onboarding::setup_state(snapshot ? snapshot->language : language);
  };
  // The window's model answers on its own thread, in the turn the update wakes; while that thread
  // is still busy with a frame when the wait ends, the pane it named last stands.
  struct NamedPane {
    std::mutex mutex;
    std::optional<std::string> name;  // guarded by mutex
  };
  auto last_pane = std::make_shared<NamedPane>();
  options.window_pane = [handle, last_pane](std::chrono::milliseconds limit) -> std::optional<std::string> {
    auto [sender, answer] = base::oneshot<std::optional<std::string>>();
    handle.update([sender = std::move(sender), last_pane](kivra::states::States& states, kivra::el::tx::Tx&) mutable {
      // The pane by the name `tavrin window show` takes: General is "settings".
      const auto name = kivra_ui::pane_slug(states.get<kivra_ui::DesktopWindowState>());
      auto named = name.empty() ? std::nullopt : std::optional<std::string>(name);
      {
        std::lock_guard lock(last_pane->mutex);
        last_pane->name = named;
      }
      (void)std::move(sender).send(std::move(named));
      return false;
    });
    if (auto named = answer.recv_timeout(limit)) return std::move(*named);
    std::lock_guard lock(last_pane->mutex);
    return last_pane->name;
  };
  return ShellStart{std::move(options),        std::move(gate_sender),      std::move(gate_receiver),
                    std::move(runtime_sender), std::move(runtime_receiver), std::move(hud_sender),
                    std::move(hud_updates),    std::move(hud_link),         std::move(pen_and_ink),
                    std::move(control_queue),  std::move(developer_sender), std::move(developer_input),
                    std::move(status)};
}

MeetingChannels start_meeting_worker(RunningShell& shell, const std::shared_ptr<std::atomic<bool>>& stop) {
  auto [meeting_events, meeting_events_input] = base::channel<meeting::MeetingEvent>(MEETING_EVENTS_CAPACITY);
  auto [capsule_requests, capsule_receiver] = base::channel<meeting::CapsuleRequest>(CAPSULE_REQUESTS_CAPACITY);
  auto [meeting_commands, command_receiver] = base::channel<meeting::MeetingCommand>(MEETING_COMMANDS_CAPACITY);
  // The capsules' buttons are the watcher's user-interface commands; the shell handle's meeting
  // channel carries its requests.
  // The watcher sleeps until something it follows changes; the quit rings it awake.
  auto meetings_wake = std::make_shared<base::Doorbell>();
  auto meetings_thread = [&] {
    if (test_watcher())
      return start_scripted_watcher(*test_watcher(), stop, std::move(meeting_events), std::move(command_receiver));
    auto services = meeting::watcher::app_services();
    services.wake = meetings_wake;
    return meeting::watcher::start(stop, std::move(meeting_events), std::move(capsule_receiver),
                                   std::move(command_receiver), std::move(services));
  }();
  shell.workers().meeting_controller = DesktopWorker{"meeting controller", base::WatchedThread(std::move(meetings_thread)),
                                                     [meetings_wake] { meetings_wake->ring(); }};
  return MeetingChannels{std::move(meeting_events_input), std::move(capsule_requests), std::move(capsule_receiver),
                         std::move(meeting_commands)};
}

base::Result<ShellHandle> publish_shell(RunningShell& shell, const ShellStart& start, const DesktopApp& main_app,
                                        const MeetingChannels& meetings, const std::shared_ptr<history::History>& history,
                                        const std::filesystem::path& event_log) {
  const kivra::app::AppHandle& handle = main_app.handle;
  const auto& runtime_sender = start.runtime_sender;
  const auto& hud_sender = start.hud_sender;
  ShellHandle published = shell.shell();
  published.runtime = runtime_sender;
  published.meetings = meetings.commands;
  published.history = history;
  published.hud = hud_sender;
  published.events_path = event_log;
  published.status = start.status;
  BASE_TRY(ShellHandle::publish(published));
  // What control commands reach, once the app that owns the window exists; the relay answers
  // every command that needs no main thread itself from now on, with copies of these services,
  // and only meeting record and stop wait for the pump.
  if (const auto& context = shell.command_context()) {
    context->window = kivra_main_window(handle, main_app.playground_installed);
    context->shell = published;
    context->runtime = [published](RuntimeCall call) {
      return published.send_runtime(RuntimeRequest{call.code, std::move(call.language)});
    };
    if (const auto& services = shell.relay_services()) services->publish(*context);
  }
  kivra_ui::hud_stories::publish_hud(hud_sender, [] { wake_main_loop(); });
  // The main window's hosts attach in the app's first turn, with the shell handle in place.
  attach_window_hosts(handle);
  // The window lists the history this process keeps.
  handle.update([history](kivra::states::States& states, kivra::el::tx::Tx&) {
    auto& window = states.get<kivra_ui::DesktopWindowState>();
    window.history.store = history;
    kivra_ui::history::reload(window);
    return true;
  });
  return published;
}

base::Result<void> start_runtime_thread(RunningShell& shell, const LoadedAtStart& loaded, ShellStart& start,
                                        const std::shared_ptr<std::atomic<bool>>& stop) {
  const bool setup_ready = loaded.setup_ready;
  RuntimeStart runtime{loaded.settings,
                       loaded.input_source,
                       std::move(start.runtime_receiver),
                       setup_ready ? std::nullopt : std::optional(std::move(start.gate_sender)),
                       start.status,
                       stop,
                       setup_ready,
                       app_runtime_services()};
  if (test_model_ready()) {
    BASE_INFO(kTarget, "a model preparation that finds every model ready stands for the downloads");
    runtime.services.prepare = [](const std::string&, bool, const std::atomic<bool>&) -> std::optional<std::string> {
      return std::nullopt;
    };
  }
  auto runtime_thread = BASE_TRY(base::try_spawn("tavrin-runtime", [runtime = std::move(runtime)]() mutable {
    run_runtime(std::move(runtime));
  }));
  shell.workers().runtime = DesktopWorker{"runtime", base::WatchedThread(std::move(runtime_thread)),
                                          [runtime_sender = start.runtime_sender]() mutable {
                                            (void)runtime_sender.send(RuntimeRequest{RuntimeRequest::STOP, {}});
                                          }};
  return {};
}

}  // namespace tavrin::desktop_shell::startup::first_steps
