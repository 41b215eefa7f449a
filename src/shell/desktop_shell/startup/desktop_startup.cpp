#include "desktop_shell/startup/desktop_startup.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "audio/recording_environment.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "desktop/i18n.hpp"
#include "desktop/onboarding.hpp"
#include "kivra_ui/history/actions.hpp"
#include "kivra_ui/live_text/overlay.hpp"
#include "kivra/window/event_loop.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra_ui/meeting_capsules/meeting_capsules.hpp"
#include "kivra_ui/onboarding/controller.hpp"
#include "desktop/process_exit.hpp"
#include "system_setup/setup_state.hpp"
#include "system_setup/url_scheme.hpp"
#include "transcription/language_id.hpp"
#include "feedback/feedback.hpp"
#include "history/history.hpp"
#include "keyboard/keyboard.hpp"
#include "keyboard_input_sources/input_sources.hpp"
#include "kivra/app/app.hpp"
#include "kivra/app/heap.hpp"
#include "desktop_shell/workers/failure_notices.hpp"
#include "kivra/platform/activation.hpp"
#include "kivra/platform/services.hpp"
#include "kivra/platform/timers.hpp"
#include "kivra/tooling/install.hpp"
#include "kivra_ui/app.hpp"
#include "kivra_ui/capture_capsule/picker.hpp"
#include "kivra_ui/window/deep_link.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/links.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/window.hpp"
#include "kivra_ui/screenshot_thumbnail/thumbnail.hpp"
#include "kivra_ui/general/shortcut_recorder.hpp"
#include "kivra_ui/window_state.hpp"
#include "labs/labs.hpp"
#include "desktop_shell/startup/assembly.hpp"
#include "desktop_shell/overlays/capture_capsule_start.hpp"
#include "desktop_shell/control/developer_channel.hpp"
#include "kivra_ui/stories/hud_stories.hpp"
#include "desktop_shell/overlays/hud_overlay.hpp"
#include "desktop_shell/status_item/main_menu.hpp"
#include "desktop_shell/startup/main_thread_setup.hpp"
#include "desktop_shell/workers/meetings.hpp"
#include "desktop_shell/workers/process_watch.hpp"
#include "desktop_shell/control/control.hpp"
#include "desktop_shell/startup/pump.hpp"
#include "desktop_shell/startup/runtime.hpp"
#include "desktop_shell/overlays/sound_preview_paint.hpp"
#include "desktop_shell/window/main_window.hpp"
#include "desktop_shell/window/window_host.hpp"
#include "kivra/playground/playground.hpp"
#include "base/unicode_text.hpp"
#include "desktop_shell/window/windows.hpp"
#include "meeting/delta.hpp"
#include "meeting/watcher/watcher.hpp"
#include "platform/x11_display.hpp"
#include "policy/policy.hpp"
#include "procwatch/procwatch.hpp"
#include "recognition/hud.hpp"
#include "recognition/listener.hpp"
#include "screenshots/keys.hpp"
#include "updater/platform.hpp"
#include "updater/updater.hpp"
#include "desktop_shell/startup/updates.hpp"
#include "vision/download.hpp"

namespace tavrin::desktop_shell::inline startup {

namespace {

// The main menu, which start-up builds and aims at its target, is a module of the status item's room.
using status_item::main_menu::build_main_menu;
using status_item::main_menu::MenuTarget;
using status_item::main_menu::MenuTargetParts;

constexpr const char* kDesktopStartupTarget = "tavrin::macos_kivra";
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

// TAVRIN_STARTUP_PAUSE names a step after which start-up waits until the stop flag is set, so
// that a quit can be asked at each point of start-up and be seen to end the app the one orderly
// way; "<step>@<ms>" waits at most that long (else a minute), for what may happen meanwhile.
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
  BASE_INFO(kDesktopStartupTarget, "start-up paused", {"step", std::string(step)});
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!stop.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
}

// A test build's scripted meeting watcher in place of the real one (see test_watcher): it ends
// at the stop flag or when the shell's request channel closes.
std::jthread start_scripted_watcher(std::string script, std::shared_ptr<std::atomic<bool>> stop,
                                    base::Sender<meeting::MeetingEvent> events,
                                    base::Receiver<meeting::MeetingCommand> requests) {
  BASE_INFO(kDesktopStartupTarget, "a scripted meeting watcher stands for the real one", {"script", script});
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

// The menu target's reach in this app: the main window is the Kivra app's, and the one window
// that takes the keyboard, so the key window that Minimize minimises.
MenuTargetParts app_menu_parts(kivra::app::AppHandle handle) {
  MenuTargetParts parts;
  parts.app = [handle]() -> std::optional<kivra::app::AppHandle> { return handle; };
  parts.show = [](const kivra::app::AppHandle& app) { show_app(app); };
  // "Settings…" names no page: the window goes to its default one, Dictation.
  parts.navigate_default = [](const kivra::app::AppHandle& app) {
    app.update([](kivra::states::States& states, kivra::el::tx::Tx& tx) {
      states.get<kivra_ui::DesktopWindowState>().show_pane(kivra_ui::PaneTarget{}, tx);
      return true;
    });
  };
  // The sidebar's update line then tells this check's outcome, not only its state.
  parts.mark_update_check = [](const kivra::app::AppHandle& app) {
    app.update([](kivra::states::States& states, kivra::el::tx::Tx&) {
      states.get<kivra_ui::DesktopWindowState>().check_requested = true;
      return true;
    });
  };
  parts.check_for_updates = []() -> base::Result<void> {
    auto running = updater::shared();
    if (!running) return std::unexpected(base::Report("the updater is not running"));
    running->start_check();
    return {};
  };
  parts.hide_application = [handle] { handle.hide_window(); };
  // Asked through the window's own requests: a hidden window drops it.
  parts.minimize_key_window = [handle] {
    handle.update([](kivra::states::States&, kivra::el::tx::Tx& tx) {
      tx.minimize_window();
      return false;
    });
    return true;
  };
  parts.playground_enabled = [] { return labs::playground_enabled(); };
  parts.toggle_playground = [](const kivra::app::AppHandle& app) {
    app.update([](kivra::states::States&, kivra::el::tx::Tx& tx) {
      tx.toggle_playground();
      return true;
    });
  };
  parts.activation_regular = [] {
    return kivra::platform::activation_policy() == kivra::platform::ActivationPolicy::regular;
  };
  parts.has_key_window = [] { return false; };
  return parts;
}

// Opens a link the platform handed the app, in a turn of the window.
// `installed`: the window got its playground at start.
void open_window_link(kivra::states::States& states, const kivra::app::AppHandle& handle, const std::string& link,
                      kivra::el::tx::Tx& tx, bool installed) {
  const kivra_ui::LinkReach reach{{labs::playground_enabled(), installed}, [handle] { show_app(handle); }};
  kivra_ui::open_link(states.get<kivra_ui::DesktopWindowState>(), link, tx, reach);
}

// The window's pane that a developer pane request names; "settings" is General.
kivra_ui::Pane developer_pane(::tavrin::control::developer::DeveloperPane pane) {
  using From = ::tavrin::control::developer::DeveloperPane;
  switch (pane) {
    case From::settings: return kivra_ui::Pane::general;
    case From::history: return kivra_ui::Pane::history;
    case From::hud_lab: return kivra_ui::Pane::hud_lab;
    case From::meetings: return kivra_ui::Pane::meetings;
    case From::activity: return kivra_ui::Pane::activity;
  }
  return kivra_ui::Pane::dictation;
}

// What start-up has read before the shell starts: the settings (defaults, and the notice that
// says so, when they could not be read), the keyboard's input source, onboarding and the history.
struct LoadedAtStart {
  std::optional<std::string> settings_notice;
  app_settings::AppSettings settings;
  std::optional<std::string> input_source;
  bool setup_ready = false;
  bool onboarding_complete = false;
  std::shared_ptr<history::History> history;
};

// Steps 1 to 12: the main thread's claim, the process watch, the keyboard, the settings, the
// feedback sounds, onboarding and the history, in that order.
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

  // 4. Keyboard: a layout is needed for every shortcut and paste.
  keyboard_input_sources::ensure_observer();
  BASE_TRY(keyboard::ensure_layout());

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
    BASE_WARN(kDesktopStartupTarget, "dictation history is unavailable", {"error", opened.error().alternate()});
  }
  pause_after("history", *stop);
  return LoadedAtStart{std::move(settings_notice), std::move(settings), std::move(input_source), setup_ready,
                       onboarding_complete, std::move(history)};
}

// The Kivra app of the main window as start-up made it, with how it shows at launch.
struct DesktopApp {
  LaunchPresentation launch;
  // The window got its playground at start (the Labs playground on, KIVRA_PLAYGROUND not "0").
  bool playground_installed = false;
  kivra::app::App app;
  kivra::app::AppHandle handle;
  // The menu target a second launch's reopen reaches, set once the target exists.
  std::shared_ptr<std::weak_ptr<MenuTarget>> reopen_target;
};

// The Kivra app, made here unpublished and not yet run, so that the shell and every command hold
// the one app handle that its event loop serves; with the reopen handler and the links it opens.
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

// The shell's options with the channel ends that start-up keeps for its later steps (the
// developer sender among them: without the developer channel nothing else holds it, and its
// bridge stays open only while it lives).
struct ShellStart {
  ShellOptions options;
  base::Sender<WorkerMessage> gate_sender;
  base::Receiver<WorkerMessage> gate_receiver;  // given to the shell unless setup is ready
  base::Sender<RuntimeRequest> runtime_sender;
  base::Receiver<RuntimeRequest> runtime_receiver;
  kivra_hud::HudSender hud_sender;
  base::Receiver<kivra_hud::HudUpdate> hud_updates;
  std::shared_ptr<recognition::hud::MainLoopLink> hud_link;
  std::shared_ptr<capture_host::PenAndInk> pen_and_ink;
  base::Receiver<local_api::ControlMessage> control_queue;
  base::Sender<local_api::DeveloperMessage> developer_sender;
  base::Receiver<local_api::DeveloperMessage> developer_input;
  std::shared_ptr<RuntimeStatus> status;
};

// What the shell starts with (steps 13 to 15, 18 and 26): the event log, the listener behind its
// setup gate, the local API's channels and the runtime's status.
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
    BASE_INFO(kDesktopStartupTarget, "a listener that never answers stands for the dictation controller");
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
    BASE_INFO(kDesktopStartupTarget, "a relay that takes no control request stands for the executor");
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
  // the main loop, whose next turn takes it over.
  follow_for_windows(status, [] { wake_main_loop(); });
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

// The meeting worker's channel ends that start-up keeps: the watcher's events for their bridge,
// the capsules' requests and the recorder's commands. The capsules' receiving end stays here
// when a scripted watcher takes no requests.
struct MeetingChannels {
  base::Receiver<meeting::MeetingEvent> events;
  base::Sender<meeting::CapsuleRequest> capsule_requests;
  base::Receiver<meeting::CapsuleRequest> capsule_receiver;
  base::Sender<meeting::MeetingCommand> commands;
};

// 16, 17. The meeting worker.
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

// 19. The shell handle, published once per process; what control commands reach; the main
// window's hosts and history.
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

// 20. The runtime thread.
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
    BASE_INFO(kDesktopStartupTarget, "a model preparation that finds every model ready stands for the downloads");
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

// The screenshot editor and the card that opens it, both hidden until a shot is saved, and the
// picker, which the screenshots module's interface reaches.
kivra_ui::capture_capsule::picker::PickerHandle open_screenshot_windows(kivra::app::App& app) {
  static_cast<void>(kivra_ui::screenshot_thumbnail::editor::create_window(app));
  namespace shot_picker = kivra_ui::capture_capsule::picker;
  shot_picker::ScreenshotPicker picker_options;
  picker_options.warm = labs::screenshots_enabled();
  picker_options.on_window = [](std::uint32_t number) { screenshots::note_picker_window(number); };
  picker_options.on_pick = [](const shot_picker::PickTarget& pick) {
    using Kind = capture_host::CaptureTarget::Kind;
    capture_host::CaptureTarget target{pick.kind == 2 ? Kind::window : pick.kind == 3 ? Kind::area : Kind::display,
                                       pick.x, pick.y, pick.w, pick.h, pick.window};
    screenshots::start_screenshot(target);
  };
  auto picker = shot_picker::open_screenshot_picker(app, std::move(picker_options));
  // The card's picture opens its shot in the editor.
  auto card = kivra_ui::screenshot_thumbnail::create_overlay(
      app, [](const std::filesystem::path& path) { kivra_ui::screenshot_thumbnail::editor::open(path); });
  screenshots::set_ui({[picker](std::uint8_t request) mutable { shot_picker::request(picker, request); },
                       [card = std::move(card)](std::filesystem::path saved, screenshots::Thumbnail thumbnail) mutable {
                         kivra_ui::screenshot_thumbnail::show(card, std::move(saved), thumbnail.image.width,
                                                              thumbnail.image.height, std::move(thumbnail.image.rgba));
                       }});
  return picker;
}

// 28. The one orderly shutdown, for every way of quitting.
std::shared_ptr<RunningShell> register_shutdown(RunningShell shell) {
  auto running = std::make_shared<RunningShell>(std::move(shell));
  running->workers().wait_until_restored = [](std::chrono::milliseconds limit) {
    (void)audio::recording_environment::wait_for_workers(limit);
  };
  desktop::process_exit::SHUTDOWN_HOOK.store([running] { running->quit(); });
  // The end of the X session: the exit runs once, off the thread that met the broken connection.
  ::platform::x11::on_display_lost([] {
    // Detached: the quit ends the process, and nothing waits for this thread.
    base::spawn("display-lost", [] { desktop::process_exit::begin_quit(); }).detach();
  });
  return running;
}

// What the shell pump serves on the main thread: the channels start-up drained to it, the HUD,
// the developer host's requests of the window, the meeting capsules and the capture overlays.
struct PumpInputs {
  base::Receiver<local_api::ControlMessage> control;
  base::Receiver<meeting::MeetingEvent> meeting_events;
  base::Receiver<local_api::DeveloperMessage> developer;
  base::Receiver<kivra_hud::HudUpdate> hud_updates;
};

// 29 to 31, the pump: what start-up published, handed to the pump on this thread.
std::shared_ptr<ShellPump> make_pump(const std::shared_ptr<std::atomic<bool>>& stop, const RunningShell& running,
                                     PumpInputs inputs, HudOverlay& hud_overlay,
                                     const kivra::app::AppHandle& handle,
                                     kivra_ui::meeting_capsules::MeetingCapsules& capsules,
                                     const kivra_ui::capture_capsule::CaptureCapsule& capture_capsule) {
  auto pump = std::make_shared<ShellPump>();
  pump->stop = stop;
  // The context that step 19 filled in.
  pump->context = running.command_context();
  pump->control = std::move(inputs.control);
  pump->meeting_events = std::move(inputs.meeting_events);
  pump->developer = std::move(inputs.developer);
  pump->hud_updates = std::move(inputs.hud_updates);
  pump->show_hud = [hud_overlay, failures = app_failure_outlets(handle)](const kivra_hud::HudUpdate& update) mutable {
    send_to_hud(hud_overlay, update);
    tell_failure(failures, update);
  };
  pump->developer_host.send_hud = [hud_overlay](std::uint8_t kind, std::span<const float> values) mutable {
    send_to_hud(hud_overlay, developer_hud_update(kind, values));
  };
  // On the spoken-language hint, as its worker publishes a warning (which needs the detection
  // model), with the transcription language expected.
  pump->developer_host.send_hud_language = [](std::string_view code) {
    const auto snapshot = app_settings::settings_snapshot();
    publish_heard_language(snapshot && snapshot->settings ? snapshot->settings->transcription.language : "", code);
  };
  pump->developer_host.window_open = [handle] { return handle.main_window_visible(); };
  // A test seam of developer builds: the window's keyed elements, read on its thread between
  // turns.
  if (developer_channel_built()) {
    pump->answer_elements = [handle](base::OneshotSender<::tavrin::control::developer::DeveloperResponse> reply) {
      auto slot = std::make_shared<decltype(reply)>(std::move(reply));
      handle.inspect([slot](const kivra::runtime::RuntimeCore& core) {
        (void)std::move(*slot).send(::tavrin::control::developer::response::Elements{kivra_ui::keyed_elements(core)});
      });
    };
  }
  // A test seam of developer builds: a request applied to the window's state as a view applies it.
  if (developer_channel_built()) {
    pump->developer_host.window_request = [handle](const ::tavrin::control::developer::command::WindowRequest& r) {
      auto request = kivra_ui::host::HostRequest::with_value(r.kind, r.sub_kind, r.value);
      request.text = r.text;
      handle.update([request = std::move(request)](kivra::states::States& states, kivra::el::tx::Tx&) {
        states.get<kivra_ui::DesktopWindowState>().apply(request);
        return true;
      });
    };
    pump->developer_host.record_shortcut = [handle](std::uint8_t slot) {
      handle.update([slot](kivra::states::States& states, kivra::el::tx::Tx&) {
        kivra_ui::general::toggle_recording(states.get<kivra_ui::DesktopWindowState>(), slot);
        return true;
      });
    };
  }
  // A developer pane request selects that pane, then brings the window forward.
  pump->developer_host.show_pane = [handle](::tavrin::control::developer::DeveloperPane pane) {
    handle.update([to = developer_pane(pane)](kivra::states::States& states, kivra::el::tx::Tx& tx) {
      auto& window = states.get<kivra_ui::DesktopWindowState>();
      // The panes a link can name go the way a link takes them; the developer panes are selected.
      using Kind = kivra_ui::PaneTarget::Kind;
      switch (to) {
        case kivra_ui::Pane::dictation: window.show_pane({Kind::dictation, std::nullopt}, tx); break;
        case kivra_ui::Pane::general: window.show_pane({Kind::settings, std::nullopt}, tx); break;
        case kivra_ui::Pane::history: window.show_pane({Kind::history, std::nullopt}, tx); break;
        case kivra_ui::Pane::meetings: window.show_pane({Kind::meetings, std::nullopt}, tx); break;
        default: window.select_pane(to, tx);
      }
      return true;
    });
    show_app(handle);
  };
  pump->quit_app = [handle] { handle.quit(); };
  // Every worker event reaches the capsules before the shell acts on it.
  pump->capsules = [capsules](const meeting::MeetingEvent& event) mutable {
    kivra_ui::meeting_capsules::on_event(capsules, event);
  };
  pump->keep_capsules_clear = [capsules]() mutable { kivra_ui::meeting_capsules::keep_clear(capsules); };
  // The recording capsule's "Open" brings the meetings pane forward.
  capsules.recording_links->open_meeting = [window = pump->context->window](const std::string&) {
    window->show_pane(::tavrin::control::WindowPane::meetings);
  };
  pump->overlays = capture_overlays(capture_capsule);
  return pump;
}

// The pump's ticker and whether the main-thread setup has started it; the wake rule, the frame's
// present and the pending setup hold them, and start-up keeps them for as long as it runs.
struct PumpTurn {
  std::shared_ptr<PumpTicker> ticker;
  std::shared_ptr<bool> pump_ready;
};

// 29 to 31, the turn: the ticker and the process's wake rule, the pump served during a frame's
// present, and the main-thread setup, which installs the tray and starts the pump's timer once
// the event loop runs.
PumpTurn schedule_pump_turn(const std::shared_ptr<ShellPump>& pump, const LoadedAtStart& loaded,
                            const ShellHandle& published, const DesktopApp& main_app,
                            const std::shared_ptr<MenuTarget>& menu) {
  const auto& settings = loaded.settings;
  const auto& history = loaded.history;
  const kivra::app::AppHandle& handle = main_app.handle;
  const auto& launch = main_app.launch;
  auto ticker = std::make_shared<PumpTicker>();
  ticker->pump = pump;
  ticker->keyboard_language = settings.keyboard_language.enabled;
  ticker->input_source_changed = [published](const std::string& source) {
    return published.send_runtime(RuntimeRequest{RuntimeRequest::INPUT_SOURCE_CHANGED, source});
  };
  ticker->fast_pump = std::make_shared<std::atomic<bool>>(false);
  auto pump_ready = std::make_shared<bool>(false);
  install_main_loop_wake([handle, ticker, pump_ready] {
    handle.update([ticker, pump_ready](kivra::states::States&, kivra::el::tx::Tx&) {
      if (*pump_ready) {
        ticker->woken();
      } else {
        main_loop_woken();  // the setup's first tick takes what waits
      }
      return false;
    });
  });

  // A main-thread control request that comes while a frame is drawn on a CPU device is carried
  // out while the frame's present waits for the drawing, not after it.
  kivra::gpu::vk::set_present_wait([pump = std::weak_ptr<ShellPump>(pump), pump_ready] {
    if (!*pump_ready) return;
    if (auto running = pump.lock()) running->serve_during_frame();
  });

  PendingSetup setup;
  setup.status.owner = app_status_owner(handle, history);
  setup.status.updates_managed = pump->context->updates_managed;
  setup.status.updates_offered = updater::shared() != nullptr;
  setup.status.update_title = status_item::update_row_title(update_menu_state(updater::shared().get()));
  if (auto icon = test_status_icon()) setup.status.icon_png = *icon;
  setup.show_dock_icon = settings.show_dock_icon;
  setup.hooks.show_main_window = [handle] { show_app(handle); };
  setup.hooks.window_visible = [handle] { return handle.main_window_visible(); };
  setup.hooks.apply_dock_icon = [handle](bool shown) { show_in_taskbar(handle, shown); };
  setup.start_pump = [pump, ticker, pump_ready, menu, launch_code = launch.code](
                         std::optional<base::Receiver<status_item::StatusAction>> actions) {
    pump->status_actions = std::move(actions);
    auto timer = std::make_shared<kivra::platform::TimerId>(0);
    ticker->reschedule = [ticker_weak = std::weak_ptr<PumpTicker>(ticker), timer](std::chrono::milliseconds every) {
      kivra::platform::main_timers().cancel(*timer);
      *timer = kivra::platform::main_timers().repeat(every, [ticker_weak] {
        if (auto t = ticker_weak.lock()) t->tick();
      });
    };
    *pump_ready = true;
    BASE_INFO(kDesktopStartupTarget, "desktop event loop running");
    build_main_menu(policy::updates_disabled(), menu);
    if (launch_code == 1) menu->application_did_finish_launching();
    ticker->tick();
  };
  store_pending_setup(std::move(setup));
  kivra::platform::main_timers().once(launch.delayed_setup ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(0),
                                      [] { main_thread_setup(); });
  return PumpTurn{std::move(ticker), std::move(pump_ready)};
}

}  // namespace

LaunchPresentation launch_presentation(bool settings_notice, bool hidden, bool onboarding_complete, bool setup_ready,
                                       bool show_dock_icon) {
  if (settings_notice) return {0, true};
  int code = 0;
  if (hidden) {
    code = 2;
  } else if (onboarding_complete && setup_ready) {
    code = 2 - (show_dock_icon ? 1 : 0);
  }
  return {code, code == 0};
}

base::Result<void> desktop_startup(std::shared_ptr<std::atomic<bool>> stop, const std::filesystem::path& event_log,
                                   std::optional<std::string> device, bool hidden, std::optional<std::string> link) {
  // 1 to 12.
  auto loaded = BASE_TRY(load_at_start(stop));

  // 13 to 15, 18, 26: the event log, the listener behind its setup gate, the local API and the
  // control executor. Should a later step fail, dropping `shell` stops the local API first, which
  // takes away only this process's discovery file.
  auto main_app = make_desktop_app(loaded, hidden, std::move(link));
  auto start = shell_start(loaded, main_app, stop, event_log, std::move(device));
  auto shell = BASE_TRY(start_shell(std::move(start.options)));
  pause_after("local API", *stop);
  // 5, continued: the updater, with the channel the settings name.
  // The window follows the updater's state as it changes.
  shell.workers().updater = start_updater(loaded.settings, [weak = main_app.handle.downgrade()] {
    weak.update([](kivra::states::States&, kivra::el::tx::Tx&) { return true; });
  });

  // 16, 17.
  auto meetings = start_meeting_worker(shell, stop);
  pause_after("meetings", *stop);

  // 19.
  ShellHandle published = BASE_TRY(publish_shell(shell, start, main_app, meetings, loaded.history, event_log));
  pause_after("shell handle", *stop);

  // 20.
  BASE_TRY(start_runtime_thread(shell, loaded, start, stop));
  pause_after("runtime", *stop);

  // 21 to 23. The Kivra app of the main window and how it shows at launch; its handle was the
  // shell's from the start.
  // The main window's state reads the settings itself and shows a failure as its visible error.
  kivra::app::App& app = main_app.app;
  const kivra::app::AppHandle& handle = main_app.handle;

  pause_after("app", *stop);
  // 24. The overlay windows the shell keeps.
  auto capsules = kivra_ui::meeting_capsules::open_overlays(app, std::move(meetings.capsule_requests));
  SpawnedHud hud = spawn_hud(app);
  HudOverlay hud_overlay = hud.overlay;
  start.hud_link->install_ahead(std::move(hud.ahead));
  // The app owns the live text overlay's host; its handle stays in the live-text slot.
  static_cast<void>(kivra_ui::live_text::create_overlay(app));
  pause_after("windows", *stop);

  // 27. The bridges to the main thread.
  auto meeting_events_drained = BASE_TRY(spawn_meeting_events_bridge(std::move(meetings.events)));
  auto developer_drained = BASE_TRY(spawn_bridge("tavrin-developer-calls", std::move(start.developer_input),
                                                 DEVELOPER_REQUESTS_CAPACITY));
  pause_after("bridges", *stop);

  // 29. The application object; a second launch's reopen reaches it on the main thread.
  auto menu = std::make_shared<MenuTarget>(app_menu_parts(handle));
  // X11 has no app activation: the first focus on one of the app's windows after none had it
  // stands for it.
  kivra::platform::set_activation_handler([weak = std::weak_ptr<MenuTarget>(menu)] {
    if (auto target = weak.lock()) target->application_did_become_active();
  });
  *main_app.reopen_target = menu;
  system_setup::url_scheme::register_installed_copy();
  // The capture capsule's overlays.
  auto capture_capsule = start_capture_capsule(app, published, start.pen_and_ink);
  // The screenshot windows; the picker's handle is kept here as long as start-up runs.
  const auto picker = open_screenshot_windows(app);

  // 28.
  auto running = register_shutdown(std::move(shell));
  pause_after("shutdown", *stop);

  // 29 to 31. The shell pump on this thread, with what start-up published; the main-thread setup
  // installs the tray and starts the pump's timer once the event loop runs.
  auto pump = make_pump(stop, *running,
                        PumpInputs{std::move(start.control_queue), std::move(meeting_events_drained),
                                   std::move(developer_drained), std::move(start.hud_updates)},
                        hud_overlay, handle, capsules, capture_capsule);
  const auto turn = schedule_pump_turn(pump, loaded, published, main_app, menu);
  pause_after("turn", *stop);

  // 32. The event loop; when it returns, the process exit runs the shutdown and ends the process.
  BASE_INFO(kDesktopStartupTarget, "desktop app started", {"launch", main_app.launch.code});
  // The app runs with Kivra's tooling: its frame budget and interaction trace time the windows.
  kivra::tooling::install();
  auto ran = std::move(app).try_run(0, nullptr);
  BASE_INFO(kDesktopStartupTarget, "desktop event loop ended",
            {"reason", ran ? kivra::window::event_loop::last_exit_reason() : ran.error()});
  install_main_loop_wake(nullptr);
  kivra::gpu::vk::set_present_wait(nullptr);
  // The capsule's meter thread would otherwise run on through the process's exit.
  capture_capsule.meter.reset();
  // The loop's end is the app's will-terminate: cloud requests waiting for their turn give up at
  // once rather than hold the exit.
  if (ran) desktop::process_exit::on_will_terminate();
  // The display went away between the discovery file and the loop (or the loop could not be
  // made): the session is over for this app, which ends the one orderly way, taking its discovery
  // file with it. The lost display's own exit may have begun already; the reason is logged only
  // by the exit that goes on, so "Tavrin stopped" stays the last line either way.
  desktop::process_exit::on_will_terminate([error = ran.error()] {
    BASE_ERROR(kDesktopStartupTarget, "the desktop event loop could not start", {"error", error});
  });
}

}  // namespace tavrin::desktop_shell::startup
