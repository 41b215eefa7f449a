#pragma once
// The overlay handle: the cheap, cloneable, thread-safe way into an overlay that lives on the main
// thread. Every operation records a window request or queues a closure over the scene state in
// the shared record, then wakes the overlay's loop; the overlay host carries the whole block out
// on its next pass. A handle whose host is gone, or that never had one, records and wakes nothing
// that anyone reads: it does nothing and reports nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/poison_lock.hpp"
// GCC 12's move_only_function needs its parameters' types complete wherever it is instantiated
// (the shared record's closures over a transaction).
#include "kivra/el/tx.hpp"
#include "kivra/input/physical_input.hpp"
#include "kivra/overlay/placement.hpp"

namespace kivra::frame::surface_stats {
class SharedStats;
}
namespace kivra::runtime {
class RuntimeCore;
}

namespace kivra::overlay {

using Duration = std::chrono::nanoseconds;

// The panel's input mode as a request carries it: 0 Legacy, 1 None, 2 Regions, 3 All.
using InputMode = std::uint8_t;

// A queued update: the scene state (as the host's runtime holds it) and the pass's transaction;
// true when the scene changed.
using Update = std::move_only_function<bool(void*, el::tx::Tx&)>;

// The request block; the host takes it whole and puts these empty values back. The last request
// of a field before the host's pass wins; updates accumulate.
struct Requests {
  std::optional<std::int64_t> level;
  std::vector<Update> queue;
  std::optional<float> vertical_inset;
  std::optional<placement::Screen> screen;
  std::optional<Duration> visibility_delay;
  std::optional<std::pair<std::uint8_t, float>> horizontal;
  std::optional<std::pair<float, float>> size;
  std::optional<placement::Mode> placement;
  bool focus = false;
  bool refresh = false;
  std::optional<bool> follow_pointer;
  std::optional<bool> visible;
  std::optional<bool> bottom;
  std::optional<bool> capture_excluded;
  std::optional<bool> reserved;
  std::optional<InputMode> input;
};

// The overlay's window status, written by the host only.
struct WindowStatus {
  std::uint32_t has_window = 0;
  std::uint32_t window_number = 0;
  std::uint8_t capture_excluded = 0;  // 2 while the window is excluded from captures
  std::uint8_t open = 0;              // 1 once a window was created, 0 after the host went
  std::uint8_t pointer = 0;           // the panel's pointer-tracking code, 1 or 4
  friend bool operator==(const WindowStatus&, const WindowStatus&) = default;
};

using WakeFn = std::function<void()>;

// One per overlay, shared by the host and every handle.
class OverlayShared {
 public:
  std::shared_ptr<frame::surface_stats::SharedStats> stats;
  base::PoisonLock status_lock;
  WindowStatus status;  // under status_lock
  base::PoisonLock requests_lock;
  Requests requests;  // under requests_lock
  base::PoisonLock error_lock;
  std::optional<std::string> error;  // under error_lock
  base::PoisonLock gpu_lock;
  std::optional<std::string> gpu_description;  // under gpu_lock
  base::PoisonLock wake_lock;
  std::shared_ptr<const WakeFn> wake_fn;  // under wake_lock
  // 0 no window yet, 1 a window was opened, 2 it could not be or the host is gone. Acquire/release.
  std::atomic<std::uint8_t> window_state{0};

  // Runs `write` on the request block under its lock, then wakes the loop.
  template <class F>
  void record(F&& write) {
    {
      auto guard = requests_lock.lock();
      write(requests);
    }
    wake();
  }
  // Calls the installed wake callback outside every lock; nothing without one.
  void wake();
  // Sets the refresh request; wakes only when it was clear.
  void refresh();
  // Takes the whole block and puts the empty block back.
  Requests take();
  // Installs the wake callback (the host's attach).
  void set_wake(WakeFn wake);

  std::optional<std::string> error_text() {
    auto guard = error_lock.lock();
    return error;
  }
  std::optional<std::string> gpu_text() {
    auto guard = gpu_lock.lock();
    return gpu_description;
  }
  WindowStatus window_status() {
    auto guard = status_lock.lock();
    return status;
  }
};

// Every operation but the scene update; any thread.
class OverlayHandleBase {
 public:
  // A handle with no host: its requests are recorded where nobody reads them.
  OverlayHandleBase() : shared_(std::make_shared<OverlayShared>()) {}
  explicit OverlayHandleBase(std::shared_ptr<OverlayShared> shared) : shared_(std::move(shared)) {}

  void show();
  void hide();
  void hide_after(Duration delay);
  void set_level(std::int64_t level);
  void set_screen(placement::Screen screen);
  void place(placement::Mode mode);
  void resize(float width, float height);
  void set_vertical_edge(bool bottom, float inset);
  void set_horizontal_edge(std::uint8_t align, float inset);
  void set_follow_pointer(bool follow);
  void set_capture_excluded(bool excluded);
  void set_input(InputMode input);
  void focus();
  void refresh() { shared_->refresh(); }
  void wake() { shared_->wake(); }

  // What the host answers to other threads.
  WindowStatus status() const { return shared_->window_status(); }
  std::uint8_t window_state() const { return shared_->window_state.load(std::memory_order_acquire); }
  std::optional<std::string> error() const { return shared_->error_text(); }
  std::optional<std::string> gpu_description() const { return shared_->gpu_text(); }
  const std::shared_ptr<OverlayShared>& shared() const { return shared_; }

 protected:
  std::shared_ptr<OverlayShared> shared_;
};

// The handle of an overlay over scene state `S`: adds the queued update.
template <class S>
class OverlayHandle : public OverlayHandleBase {
 public:
  using OverlayHandleBase::OverlayHandleBase;
  // Queues `f(S&, el::tx::Tx&) -> bool` to run on the main thread at the host's next pass.
  template <class F>
  void update(F f) {
    shared_->record([&](Requests& r) {
      r.queue.emplace_back([f = std::move(f)](void* state, el::tx::Tx& tx) mutable -> bool {
        return f(*static_cast<S*>(state), tx);
      });
    });
  }
};

// The primary button of an overlay's panel, with the point at which the panel took the click when
// it took one: moves there, presses or releases at the runtime's pointer, and on a press reports
// the modifiers last saved for the panel, which the panel sees only here.
void pointer_button(runtime::RuntimeCore& runtime, const input::physical_input::Flags& saved, bool pressed,
                    std::optional<std::pair<float, float>> click);

}  // namespace kivra::overlay
