#pragma once
// The desktop shell's shared pieces that the control side and the quit path need: the app
// handle with its quitting flag, the handle through which control reaches the app's state and
// listener, and the workers that stop at quit in a fixed order.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_settings/settings.hpp"
#include "base/channel.hpp"
#include "base/thread.hpp"
#include "base/module_error.hpp"
#include "control/listener_query.hpp"
#include "control/settings/commands.hpp"
#include "control/status.hpp"
#include "desktop/event_tap_failure.hpp"
#include "desktop/events/events.hpp"
#include "history/history.hpp"
#include "kivra/app/app_handle.hpp"
#include "kivra_hud/hud_update.hpp"
#include "local_api/server.hpp"
#include "meeting/events.hpp"
#include "recognition/requests.hpp"

namespace tavrin::desktop_shell::inline startup {

// One request to the runtime thread "tavrin-runtime". Kinds 0 to 3 belong to other senders and
// are released unread.
struct RuntimeRequest {
  static constexpr std::uint8_t PREPARE_MODEL = 4;         // text: the language, not selected
  static constexpr std::uint8_t SELECT_LANGUAGE = 5;       // text: the language
  static constexpr std::uint8_t INPUT_SOURCE_CHANGED = 6;  // text: the input source, or none
  static constexpr std::uint8_t STOP = 7;
  static constexpr std::uint8_t RELOAD_SETTINGS = 8;
  static constexpr std::uint8_t LISTENER_FAILED = 9;  // text: the listener's failure

  std::uint8_t kind = STOP;
  std::optional<std::string> text;
  friend bool operator==(const RuntimeRequest&, const RuntimeRequest&) = default;
};

// The runtime's status: what the runtime thread "tavrin-runtime" (and, for its own start and
// failure, the listener thread) publishes, and what control, the windows and the status item read.
struct RuntimeSnapshot {
  std::string state{};  // "Enabled", "Stopped" or "Waiting for setup"
  bool enabled = false;
  std::optional<std::string> listener_error{};
  std::optional<std::string> model_error{};
  bool preparing = false;
  std::string language{};  // the settings' transcription language
  app_settings::AppSettings settings{};
  friend bool operator==(const RuntimeSnapshot&, const RuntimeSnapshot&) = default;
};

// The latest snapshot, replaced whole, and the callbacks told of every change.
class RuntimeStatus {
 public:
  std::shared_ptr<const RuntimeSnapshot> snapshot() const;
  // `changed` runs on the runtime thread after every change, outside the snapshot's lock; it
  // must be short (it wakes the UI).
  void subscribe(std::function<void()> changed);
  // Stores `next` when it differs from the current snapshot and then tells the subscribers.
  void publish(RuntimeSnapshot next);
  // Changes the snapshot in place under its lock (one that does not exist yet starts from the
  // defaults), so that a second writer, the listener thread, never loses the runtime's change.
  void update(const std::function<void(RuntimeSnapshot&)>& change);
  // Tells the subscribers of a change outside the snapshot: the desktop's answer on the shortcuts.
  void notify();

 private:
  mutable std::mutex snapshot_mutex_;
  std::shared_ptr<const RuntimeSnapshot> snapshot_;
  std::mutex subscribers_mutex_;
  std::vector<std::function<void()>> subscribers_;
};


// The process's application handle (the Kivra app's), set by the desktop start-up; none before.
// Process-wide because the quit callback and the wake rule, which any thread calls without
// arguments, act on the one published app.
void set_app(std::optional<kivra::app::AppHandle> app);
std::optional<kivra::app::AppHandle> app();

// Asks the application to quit unless it already is quitting.
void quit_once();
// Waits until a quit of `app` is asked or `limit` passes; whether the app is quitting.
bool wait_for_quit(const kivra::app::AppHandle& app, std::chrono::milliseconds limit);

// Waking the main loop from any thread: while a wake is pending, or while the fast pump turns
// anyway, nothing more is queued, so a burst of senders costs the main thread one turn. The main
// loop clears the flag (`main_loop_woken`) at the start of its turn, before it drains. Both flags
// are process-wide: one wake rule serves every sender of the process, on whatever thread.
inline std::atomic<bool> WAKE_PENDING{false};
inline std::atomic<bool> FAST_PUMP{false};
// How a wake reaches the main loop (one empty update on the app); none: wakes reach nobody.
// Process-wide as the published app handle is: it is the wake rule's way to that app.
void install_main_loop_wake(std::function<void()> wake);
void wake_main_loop();
void main_loop_woken();
// The runtime's status changed: the main loop takes it over in its next turn, and every view
// subscribed on the published handle is woken to read it.
void runtime_status_changed();

// Sends one HUD update from any thread without blocking and wakes the main loop (coalesced as
// above); nothing without a HUD channel.
void post_hud(const std::optional<kivra_hud::HudSender>& hud, kivra_hud::HudUpdate update);
// The main thread's HUD drain, once a turn: every queued update in order to `apply` (the HUD
// overlay's handle); how many there were.
std::size_t drain_hud(base::Receiver<kivra_hud::HudUpdate>& updates,
                      const std::function<void(const kivra_hud::HudUpdate&)>& apply);

// The runtime's snapshot as control reads it: none before the first one was published.
std::optional<::tavrin::control::RuntimeState> runtime_state(const RuntimeSnapshot& snapshot);

enum class RelaunchFailure : std::uint8_t { not_installed, failed };
using RelaunchError = base::ModuleError<RelaunchFailure>;

// What any thread reaches of the running app: the channels to its workers, the history, the
// event log's path and the runtime's status. Start-up publishes one for the life of the process.
// The callbacks views and workers registered on the shell handle to be woken, in the order they
// came; shared by every copy of the handle.
struct WakeState {
  std::mutex mutex;
  std::vector<std::shared_ptr<const std::function<void()>>> callbacks;
};

struct ShellHandle {
  std::optional<base::Sender<RuntimeRequest>> runtime{};
  std::optional<base::Sender<meeting::MeetingCommand>> meetings{};
  std::optional<kivra_hud::HudSender> hud{};
  std::shared_ptr<history::History> history{};
  std::filesystem::path events_path{};
  std::shared_ptr<RuntimeStatus> status = std::make_shared<RuntimeStatus>();

  // The dictation controller's own request channel, which the local API's dictation routes and
  // the control relay send on too; none: there is no listener.
  std::optional<base::Sender<recognition::ListenerRequest>> listener{};
  // Set by the listener's thread when its keyboard tap could not start; onboarding's practice
  // takes it. None: no listener runs here.
  std::shared_ptr<desktop::EventTapFailure> event_tap{};
  kivra::app::AppHandle app = kivra::app::AppHandle::create();
  // The meeting recorder's state; none: there is no recorder, which is idle.
  std::function<::tavrin::control::MeetingReport()> meeting{};
  std::function<std::uint32_t()> setup_state{};
  std::function<bool()> window_open{};
  std::function<std::optional<std::string>(std::chrono::milliseconds)> window_pane{};
  ::tavrin::control::settings::SettingsPlace settings{};
  // Arranges that the app opens again once this process has ended; fails as `not_installed` for
  // a build that does not run from an installed copy, as `failed` when the relaunch cannot start.
  std::function<std::expected<void, RelaunchError>()> schedule_relaunch{};
  // How long a quit answer is given to reach its client before the app quits.
  std::chrono::milliseconds quit_delivery{250};

  std::shared_ptr<WakeState> wakes = std::make_shared<WakeState>();
  // Registers a wake callback (the same one twice is listed twice).
  void add_wake(std::shared_ptr<const std::function<void()>> callback) const;
  // The registered callbacks, in registration order.
  std::vector<std::shared_ptr<const std::function<void()>>> wake_callbacks() const;
  // Calls every registered callback in registration order, outside the lock, so that a callback
  // may register another.
  void wake() const;
  // A copy of the published handle with `callback` registered on it, handed back with the
  // callback; none before start-up published the handle.
  static std::optional<std::pair<ShellHandle, std::shared_ptr<const std::function<void()>>>> subscribe(
      std::shared_ptr<const std::function<void()>> callback);

  // What control reads of the runtime: `status`'s snapshot, none before the first.
  std::optional<::tavrin::control::RuntimeState> runtime_state() const;

  ::tavrin::control::MeetingReport meeting_report() const { return meeting ? meeting() : ::tavrin::control::MeetingReport{}; }

  // Sets the process-wide handle once; a second one is released with "the Tavrin runtime already
  // started".
  static base::Result<void> publish(ShellHandle handle);
  // A copy of the published handle, or none before start-up published it.
  static std::optional<ShellHandle> current();

  // Sends a request to the runtime thread. From the main thread, a keyboard layout change not yet
  // told goes first for the requests it bears on (kinds 4, 5, 7 and 8). Fails with "Tavrin's
  // runtime stopped" once the thread has ended.
  base::Result<void> send_runtime(RuntimeRequest request) const;
};

// Brings the app forward: the Dock icon shown (at once on the main thread; from another thread in
// the window's next turn), then the main window asked to show. Any thread.
void show_app(const kivra::app::AppHandle& app);

// The relaunch of an installed copy: the same executable once this process has ended.
std::expected<void, RelaunchError> schedule_installed_relaunch();

// What the Dock icon effect of a saved change reads: it is re-applied only while the main window
// is not visible, shown when `show_dock_icon` is on or the status item is not installed. None:
// the window is taken as visible, and nothing is re-applied.
struct DockRule {
  std::function<bool()> window_visible;
  std::function<bool()> status_item_installed;
  std::function<void(bool show)> apply;  // default: app_settings::apply_dock_icon
};

// Shows or hides the app's taskbar entry (the Dock icon of the Parts) through the activation
// policy. Main thread only.
void show_in_taskbar(const kivra::app::AppHandle& app, bool shown);

// Re-reads "settings.json" and applies the Dock-icon rule: the icon (the taskbar entry on Linux)
// shows while "show_dock_icon" is on (off when the settings cannot be read) or no status item is
// installed. Called once the main window has closed.
void refresh_dock_icon(const DockRule& dock);

// Where settings over control are saved, with what a saved change does in the running app:
// `reload` (none: nothing to tell) runs first, then each effect: a history retention is applied
// to `history` now, the Dock icon follows `dock`, and a changed update channel goes to the
// updater, which then checks now.
base::Result<::tavrin::control::settings::SettingsPlace> app_settings_place(std::shared_ptr<history::History> history,
                                                                  std::function<void()> reload, DockRule dock = {});
// The effect handler of `app_settings_place`, for a place that tests build.
std::function<void(::tavrin::control::settings::SettingEffect, const app_settings::AppSettings&)> settings_effects(
    std::shared_ptr<history::History> history, DockRule dock);

// Sent to nobody: the worker channel only tells the workers to stop by closing.
struct WorkerMessage {};

// One named worker thread of the desktop app, with the mark that it ended by a panic.
struct DesktopWorker {
  std::string name;
  base::WatchedThread thread;
  // Run once the stop flag is set, for a worker that sleeps on its channel and would see the flag
  // only at its next message; none: the worker looks at the flag by itself.
  std::function<void()> wake{};
};
// Starts `body` on a thread named `name`; an exception escaping it is logged as the thread's
// panic (as every thread's is) and marked for the quit path.
DesktopWorker spawn_desktop_worker(std::string name, std::function<void()> body);

// The desktop app's workers, stopped once at quit by `stop_workers`.
struct DesktopWorkers {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<base::Sender<WorkerMessage>> worker_senders;
  std::optional<local_api::LocalApi> api;
  // "recognition", "meeting controller", "runtime", in the order they are awaited.
  std::optional<DesktopWorker> recognition;
  std::optional<DesktopWorker> meeting_controller;
  std::optional<DesktopWorker> runtime;
  std::optional<desktop::events::EventWriter> events;
  // The update worker; stopping it ends a download under way.
  std::jthread updater;
  // Waits until recordings' changes to output volume and media are undone; none: nothing to undo.
  std::function<void(std::chrono::milliseconds)> wait_until_restored;
};

// Stops the desktop app's workers: the stop flag, the updater's quit step, the worker channel,
// the local API (its discovery file goes before any worker is awaited), the workers, the event
// log flush; then the local API handle is released.
void stop_workers(DesktopWorkers& workers);
// Waits up to 2 s for the recording environment to undo what recordings changed. It runs once
// the listener has ended: the listener and its takes hold the environment, which is restored
// only when they let it go.
void await_restored(DesktopWorkers& workers);

// Flushes the event log within `allowed` in all; the writer's recorded failure comes first.
base::Result<void> flush_event_log(const desktop::events::EventWriter& events, std::chrono::milliseconds allowed);

}  // namespace tavrin::desktop_shell::startup
