#pragma once
// Start-up's first steps (1 to 20), before the windows: what it loads, the Kivra app of the main
// window, the shell with its channels, the meeting worker, the published shell handle and the
// runtime thread. They are a file of their own, apart from the windows, overlays and pump that
// desktop_startup.cpp starts after them, so that neither compile holds the whole app.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_settings/settings.hpp"
#include "base/channel.hpp"
#include "base/report.hpp"
#include "capture_host/pen_and_ink.hpp"
#include "desktop_shell/startup/assembly.hpp"
#include "desktop_shell/startup/desktop_startup.hpp"
#include "history/history.hpp"
#include "kivra/app/app.hpp"
#include "kivra_hud/hud_update.hpp"
#include "local_api/server.hpp"
#include "meeting/events.hpp"

namespace tavrin::desktop_shell::status_item::main_menu {
class MenuTarget;
}
namespace tavrin::recognition::hud {
class MainLoopLink;
}

namespace tavrin::desktop_shell::inline startup::first_steps {

using status_item::main_menu::MenuTarget;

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

// The meeting worker's channel ends that start-up keeps: the watcher's events for their bridge,
// the capsules' requests and the recorder's commands. The capsules' receiving end stays here
// when a scripted watcher takes no requests.
struct MeetingChannels {
  base::Receiver<meeting::MeetingEvent> events;
  base::Sender<meeting::CapsuleRequest> capsule_requests;
  base::Receiver<meeting::CapsuleRequest> capsule_receiver;
  base::Sender<meeting::MeetingCommand> commands;
};

// TAVRIN_STARTUP_PAUSE names a step after which start-up waits until the stop flag is set, so
// that a quit can be asked at each point of start-up and be seen to end the app the one orderly
// way; "<step>@<ms>" waits at most that long (else a minute), for what may happen meanwhile.
void pause_after(std::string_view step, const std::atomic<bool>& stop);

// Steps 1 to 12: the main thread's claim, the process watch, the keyboard, the settings, the
// feedback sounds, onboarding and the history, in that order.
base::Result<LoadedAtStart> load_at_start(const std::shared_ptr<std::atomic<bool>>& stop);

// The Kivra app, made here unpublished and not yet run, so that the shell and every command hold
// the one app handle that its event loop serves; with the reopen handler and the links it opens.
DesktopApp make_desktop_app(const LoadedAtStart& loaded, bool hidden, std::optional<std::string> link);

// What the shell starts with (steps 13 to 15, 18 and 26): the event log, the listener behind its
// setup gate, the local API's channels and the runtime's status.
ShellStart shell_start(const LoadedAtStart& loaded, const DesktopApp& main_app,
                       const std::shared_ptr<std::atomic<bool>>& stop, const std::filesystem::path& event_log,
                       std::optional<std::string> device);

// 16, 17. The meeting worker.
MeetingChannels start_meeting_worker(RunningShell& shell, const std::shared_ptr<std::atomic<bool>>& stop);

// 19. The shell handle, published once per process; what control commands reach; the main
// window's hosts and history.
base::Result<ShellHandle> publish_shell(RunningShell& shell, const ShellStart& start, const DesktopApp& main_app,
                                        const MeetingChannels& meetings, const std::shared_ptr<history::History>& history,
                                        const std::filesystem::path& event_log);

// 20. The runtime thread.
base::Result<void> start_runtime_thread(RunningShell& shell, const LoadedAtStart& loaded, ShellStart& start,
                                        const std::shared_ptr<std::atomic<bool>>& stop);

}  // namespace tavrin::desktop_shell::startup::first_steps
