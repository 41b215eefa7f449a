#pragma once
// Timers on the main thread's run loop: repeating and one-shot callbacks that the event loop runs
// between its callbacks, never inside one. The loop's wait deadline includes the next due time.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/clock.hpp"

namespace kivra::platform {

using TimerId = std::uint64_t;

class MainTimers {
 public:
  explicit MainTimers(const base::Clock& clock = base::steady_clock()) : clock_(clock) {}

  // First due `every` from now, then every `every`; a repeating timer that fell behind skips
  // the instants it missed.
  TimerId repeat(base::Clock::duration every, std::function<void()> callback);
  TimerId once(base::Clock::duration after, std::function<void()> callback);
  void cancel(TimerId id);

  std::optional<base::Clock::time_point> next_due() const;
  // Runs every timer due by now, in due order (ties in the order they were made). Timers made
  // or cancelled by a callback take effect at once.
  void run_due();
  const base::Clock& clock() const { return clock_; }

 private:
  struct Timer {
    TimerId id;
    base::Clock::time_point due;
    base::Clock::duration every;  // zero: once
    std::function<void()> callback;
  };
  const base::Clock& clock_;
  std::vector<Timer> timers_;
  TimerId next_id_ = 1;
};

// The main thread's timers, on the steady clock, which the app's event loop serves.
MainTimers& main_timers();

}  // namespace kivra::platform
