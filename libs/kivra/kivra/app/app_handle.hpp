#pragma once
// The app's shared record and the handle through which any thread reaches the main window: it
// queues closures over the main scene's state, sets requests for the main window, asks to quit,
// and wakes the main thread. The main thread takes the queue and the requests once a turn.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kivra/app/poison_lock.hpp"
#include "kivra/native_menu/model.hpp"
#include "kivra/runtime/actions/state_closure.hpp"
#include "kivra/shortcuts/service.hpp"

namespace kivra::runtime {
class RuntimeCore;
}

namespace kivra::app {

using runtime::StateClosure;

struct ShowWindow {
  friend bool operator==(const ShowWindow&, const ShowWindow&) = default;
};
struct FocusWindow {
  std::optional<std::string> text;
  friend bool operator==(const FocusWindow&, const FocusWindow&) = default;
};
struct HideWindow {
  friend bool operator==(const HideWindow&, const HideWindow&) = default;
};
struct CloseWindow {
  friend bool operator==(const CloseWindow&, const CloseWindow&) = default;
};
// The one pending request for the main window; a newer one replaces an older one.
using WindowRequest = std::variant<ShowWindow, FocusWindow, HideWindow, CloseWindow>;

// Where to put the main window: a display and a point on it, in points.
struct Placement {
  std::optional<std::uint32_t> display;
  float x = 0;
  float y = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

struct WindowPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

// The main window's content area on the desktop, in the units of the window library's screens.
struct WindowFrame {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};

struct AppRequests {
  std::optional<WindowRequest> window;
  std::optional<Placement> placement;
  std::optional<WindowPosition> position;
  bool focus = false;
  bool file_dialog = false;
  bool exit = false;
  bool frame = false;
  std::optional<bool> dock_icon;
};

using Waker = std::shared_ptr<const std::function<void()>>;

// A look at the main window's runtime as its last turn left it (its nodes laid out), taken on
// the main thread between turns: how tools read what the window shows.
using RuntimeLook = std::function<void(const runtime::RuntimeCore&)>;
// A look that waits for the runtime to reach a state: asked after each of the window's turns and
// frames until it says it is done (true), and once more at `until` with `last` set, when it must
// be done. What a tool waits on (input taken, motion ended) then costs one answer, not a poll.
struct WaitingLook {
  std::chrono::steady_clock::time_point until;
  std::function<bool(const runtime::RuntimeCore&, bool last)> look;
};

struct AppShared {
  PoisonLock queue_lock;
  std::vector<StateClosure> queue;  // under queue_lock
  AppRequests requests;             // under queue_lock
  std::vector<RuntimeLook> looks;   // under queue_lock
  std::vector<WaitingLook> waiting_looks;  // under queue_lock

  PoisonLock wake_lock;
  Waker waker;  // under wake_lock

  PoisonLock launch_error_lock;
  std::optional<std::string> launch_error;  // under launch_error_lock

  std::atomic<bool> main_visible{false};
  // The main window's native number (its X window), 0 while it has none: the parent a dialog
  // shown from a worker thread names.
  std::atomic<std::uint64_t> main_window_number{0};
  // Where the main window is while it shows (not minimised): what overlays keep clear of.
  PoisonLock main_frame_lock;
  std::optional<WindowFrame> main_frame;  // under main_frame_lock
  std::atomic<bool> quit{false};

  // The app's global shortcuts: declared before the run, registered when its loop starts.
  shortcuts::service::AppShortcuts shortcuts;

  // The app's own menu items and their session; see menu_sync.hpp.
  PoisonLock menu_lock;
  std::vector<native_menu::MenuItem> menu_items;   // under menu_lock
  std::uint64_t menu_generation = 0;               // under menu_lock
  std::vector<native_menu::MenuError> menu_errors;  // under menu_lock
  bool menus_running = false;                       // under menu_lock
  bool menus_headless = false;                      // under menu_lock
};

class WeakAppHandle;

class AppHandle {
 public:
  // A new shared record with nothing queued or requested.
  static AppHandle create();

  void update(StateClosure closure) const;
  // Queues a look at the runtime and wakes the main thread.
  void inspect(RuntimeLook look) const;
  // Queues a look that waits (see `WaitingLook`) and wakes the main thread.
  void inspect_until(WaitingLook look) const;
  void wake() const;
  void quit() const;
  void request_frame() const;
  void focus_window() const;
  void close_window() const;
  void show_window() const;
  void hide_window() const;
  void focus_window_with(std::string text) const;
  void place(Placement placement) const;
  void move_to(WindowPosition position) const;
  void bring_forward() const;
  void set_file_dialog_pending() const;
  void set_dock_icon(bool shown) const;
  // Replaces the app's menu items; the next sync shows them.
  void set_menu_items(std::vector<native_menu::MenuItem> items) const;

  std::vector<StateClosure> take_queue() const;
  // The queue and every request, taken under one lock: the headless pump's one look.
  struct Turn {
    std::vector<StateClosure> queue;
    AppRequests requests;
  };
  Turn take_turn() const;
  std::vector<RuntimeLook> take_looks() const;
  std::vector<WaitingLook> take_waiting_looks() const;
  // Every request, each left at its initial value; the queue stays.
  AppRequests take_requests() const;
  // Only where the window was asked to go (a placement, a position); every other request stays.
  struct Whereabouts {
    std::optional<Placement> placement;
    std::optional<WindowPosition> position;
  };
  Whereabouts take_whereabouts() const;
  // Whether a window request, position or placement waits, focus or the file dialog is asked
  // for, or closures or looks are queued. Quitting, frames and the dock icon do not count.
  bool has_pending() const;
  void set_waker(std::function<void()> waker) const;
  bool main_window_visible() const { return shared_->main_visible.load(std::memory_order_acquire); }
  std::uint64_t main_window_number() const { return shared_->main_window_number.load(std::memory_order_acquire); }
  std::optional<WindowFrame> main_window_frame() const;
  bool quit_requested() const { return shared_->quit.load(std::memory_order_acquire); }

  WeakAppHandle downgrade() const;
  AppShared& shared() const { return *shared_; }
  std::weak_ptr<AppShared> weak_shared() const { return shared_; }
  static AppHandle from_shared(std::shared_ptr<AppShared> shared) { return AppHandle(std::move(shared)); }

 private:
  friend class WeakAppHandle;
  explicit AppHandle(std::shared_ptr<AppShared> shared) : shared_(std::move(shared)) {}
  void set_window_request(WindowRequest request) const;
  std::shared_ptr<AppShared> shared_;
};

// A handle that does not keep the app alive: its operations do nothing once the app is gone.
class WeakAppHandle {
 public:
  WeakAppHandle() = default;
  std::optional<AppHandle> upgrade() const;
  void update(StateClosure closure) const;
  // Queues a look at the runtime and wakes the main thread.
  void inspect(RuntimeLook look) const;

 private:
  friend class AppHandle;
  explicit WeakAppHandle(std::weak_ptr<AppShared> shared) : shared_(std::move(shared)) {}
  std::weak_ptr<AppShared> shared_;
};

}  // namespace kivra::app
