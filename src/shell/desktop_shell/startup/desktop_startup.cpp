#include "desktop_shell/startup/desktop_startup.hpp"

#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

#include "app_settings/apply.hpp"
#include "audio/recording_environment.hpp"
#include "base/log.hpp"
#include "kivra_ui/live_text/overlay.hpp"
#include "kivra/window/event_loop.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra_ui/meeting_capsules/meeting_capsules.hpp"
#include "desktop/process_exit.hpp"
#include "system_setup/url_scheme.hpp"
#include "kivra/app/app.hpp"
#include "desktop_shell/workers/failure_notices.hpp"
#include "kivra/platform/activation.hpp"
#include "kivra/platform/timers.hpp"
#include "kivra/tooling/install.hpp"
#include "kivra_ui/capture_capsule/picker.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/window.hpp"
#include "kivra_ui/screenshot_thumbnail/thumbnail.hpp"
#include "kivra_ui/general/shortcut_recorder.hpp"
#include "kivra_ui/window_state.hpp"
#include "labs/labs.hpp"
#include "paste/clipboard.hpp"
#include "desktop_shell/overlays/capture_capsule_start.hpp"
#include "desktop_shell/control/developer_channel.hpp"
#include "desktop_shell/overlays/hud_overlay.hpp"
#include "desktop_shell/status_item/main_menu.hpp"
#include "desktop_shell/startup/first_steps.hpp"
#include "desktop_shell/startup/main_thread_setup.hpp"
#include "desktop_shell/workers/meetings.hpp"
#include "desktop_shell/control/control.hpp"
#include "desktop_shell/startup/pump.hpp"
#include "desktop_shell/window/window_host.hpp"
#include "platform/x11_display.hpp"
#include "policy/policy.hpp"
#include "recognition/hud.hpp"
#include "screenshots/keys.hpp"
#include "updater/updater.hpp"
#include "desktop_shell/startup/updates.hpp"

namespace tavrin::desktop_shell::inline startup {

namespace {

// The main menu, which start-up builds and aims at its target, is a module of the status item's room.
using status_item::main_menu::build_main_menu;
using status_item::main_menu::MenuTarget;
using status_item::main_menu::MenuTargetParts;
// The steps before the windows.
using first_steps::DesktopApp;
using first_steps::LoadedAtStart;
using first_steps::pause_after;

constexpr const char* kDesktopStartupTarget = "tavrin::macos_kivra";
using namespace std::chrono_literals;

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
  // A copy that finds no clipboard on this desktop (the tray's, a screenshot's) is told to the user.
  paste::add_unreachable_listener([failures = app_failure_outlets(handle)](std::string_view text) {
    tell_copy_failure(failures, text);
  });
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
    pump->answer_elements = [handle](const ::tavrin::control::developer::command::Elements& asked,
                                     base::OneshotSender<::tavrin::control::developer::DeveloperResponse> reply) {
      auto slot = std::make_shared<decltype(reply)>(std::move(reply));
      auto keys = asked.keys;
      if (!asked.settle) {
        handle.inspect([slot, keys](const kivra::runtime::RuntimeCore& core) {
          (void)std::move(*slot).send(kivra_ui::window_listing(core, keys ? &*keys : nullptr));
        });
        return;
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(::tavrin::control::developer::command::kSettleWaitMs);
      handle.inspect_until(kivra::app::WaitingLook{until, [slot, keys, settle = *asked.settle](const kivra::runtime::RuntimeCore& core, bool last) {
                              if (!last && !kivra_ui::settled(core, settle)) return false;
                              (void)std::move(*slot).send(kivra_ui::window_listing(core, keys ? &*keys : nullptr));
                              return true;
                            }});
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
  setup.hooks.say_where_the_menu_is = [handle](std::string text) {
    handle.update([text = std::move(text)](kivra::states::States& states, kivra::el::tx::Tx&) {
      states.get<kivra_ui::DesktopWindowState>().show_notice("tray", text);
      return true;
    });
  };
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
  auto loaded = BASE_TRY(first_steps::load_at_start(stop));

  // 13 to 15, 18, 26: the event log, the listener behind its setup gate, the local API and the
  // control executor. Should a later step fail, dropping `shell` stops the local API first, which
  // takes away only this process's discovery file.
  auto main_app = first_steps::make_desktop_app(loaded, hidden, std::move(link));
  auto start = first_steps::shell_start(loaded, main_app, stop, event_log, std::move(device));
  auto shell = BASE_TRY(start_shell(std::move(start.options)));
  pause_after("local API", *stop);
  // 5, continued: the updater, with the channel the settings name.
  // The window follows the updater's state as it changes.
  shell.workers().updater = start_updater(loaded.settings, [weak = main_app.handle.downgrade()] {
    weak.update([](kivra::states::States&, kivra::el::tx::Tx&) { return true; });
  });

  // 16, 17.
  auto meetings = first_steps::start_meeting_worker(shell, stop);
  pause_after("meetings", *stop);

  // 19.
  ShellHandle published = BASE_TRY(first_steps::publish_shell(shell, start, main_app, meetings, loaded.history, event_log));
  pause_after("shell handle", *stop);

  // 20.
  BASE_TRY(first_steps::start_runtime_thread(shell, loaded, start, stop));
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
  // A lost display's exit may be under way on its own thread already, whose "Tavrin stopped" must
  // stay the log's last line: the loop's end is then not logged here.
  if (!desktop::process_exit::EXITING.load(std::memory_order_acquire)) {
    BASE_INFO(kDesktopStartupTarget, "desktop event loop ended",
              {"reason", ran ? kivra::window::event_loop::last_exit_reason() : ran.error()});
  }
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
