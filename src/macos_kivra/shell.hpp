#pragma once
// The desktop shell's shared pieces that the control side and the quit path need: the app
// handle with its quitting flag, the handle through which control reaches the app's state and
// listener, and the workers that stop at quit in a fixed order.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "control/listener_query.hpp"
#include "control/settings/commands.hpp"
#include "control/status.hpp"
#include "desktop/events.hpp"
#include "history/history.hpp"
#include "local_api/server.hpp"

namespace tavrin::macos_kivra {

// The application as the shell's main loop sees it: a quit asked from any thread sets the
// quitting flag and wakes the loop.
class AppHandle {
 public:
  void quit();
  bool quitting() const { return quitting_.load(std::memory_order_acquire); }
  // Waits until a quit is asked or `limit` passes; whether the app is quitting.
  bool wait_for_quit(std::chrono::milliseconds limit);

 private:
  std::atomic<bool> quitting_{false};
  std::mutex mutex_;
  std::condition_variable woken_;
};

// The process's application handle, set by the desktop start-up.
void set_app(std::shared_ptr<AppHandle> app);
std::shared_ptr<AppHandle> app();

// Asks the application to quit unless it already is quitting.
void quit_once();

// The desktop state as control reads it: none until the start-up has filled it.
class DesktopState {
 public:
  std::optional<::tavrin::control::RuntimeState> snapshot() const;
  void set(::tavrin::control::RuntimeState state);
  // Changes the state in place under the lock, so that two writers never lose each other's
  // change; a state that does not exist yet starts from the defaults.
  void update(const std::function<void(::tavrin::control::RuntimeState&)>& change);

 private:
  mutable std::mutex mutex_;
  std::optional<::tavrin::control::RuntimeState> state_;
};

// What the control loop reaches of the running app.
struct ShellHandle {
  std::shared_ptr<DesktopState> desktop;
  base::Sender<::tavrin::control::ListenerCommand> listener;
  std::shared_ptr<AppHandle> app;
  // The meeting recorder's state; none: there is no recorder, which is idle.
  std::function<::tavrin::control::MeetingReport()> meeting{};
  std::function<std::uint32_t()> setup_state{};
  std::function<bool()> window_open{};
  std::function<std::optional<std::string>(std::chrono::milliseconds)> window_pane{};
  ::tavrin::control::settings::SettingsPlace settings{};
  // Arranges that the app opens again once this process has ended; fails for a build that does
  // not run from an installed copy.
  std::function<base::Result<void>()> schedule_relaunch{};
  // How long a quit answer is given to reach its client before the app quits.
  std::chrono::milliseconds quit_delivery{250};

  ::tavrin::control::MeetingReport meeting_report() const { return meeting ? meeting() : ::tavrin::control::MeetingReport{}; }
};

// The relaunch of an installed copy: the same executable once this process has ended.
base::Result<void> schedule_installed_relaunch();

// Where settings over control are saved, with what a saved change does in the running app:
// `reload` (none: nothing to tell) runs first, then each effect: a history retention is applied
// to `history` now, the update channel goes to the updater; the Dock icon has no Linux form.
base::Result<::tavrin::control::settings::SettingsPlace> app_settings_place(std::shared_ptr<history::History> history,
                                                                  std::function<void()> reload);

// Sent to nobody: the worker channel only tells the workers to stop by closing.
struct WorkerMessage {};

// One named worker thread of the desktop app, with the mark that it ended by a panic.
struct DesktopWorker {
  std::string name;
  std::jthread thread;
  std::shared_ptr<std::atomic<bool>> panicked;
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
  // Waits until recordings' changes to output volume and media are undone; none: nothing to undo.
  std::function<void(std::chrono::milliseconds)> wait_until_restored;
};

// Stops the desktop app's workers: the stop flag, the updater's quit step, the worker channel,
// the local API (its discovery file goes before any worker is awaited), the workers, the
// recording environment, the event log flush; then the local API handle is released.
void stop_workers(DesktopWorkers& workers);

// Flushes the event log within `allowed` in all; the writer's recorded failure comes first.
base::Result<void> flush_event_log(const desktop::events::EventWriter& events, std::chrono::milliseconds allowed);

}  // namespace tavrin::macos_kivra
