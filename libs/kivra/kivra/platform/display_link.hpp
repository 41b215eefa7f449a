#pragma once
// A window's display link: paces its frames to the refresh of the output that shows it. X11 has
// no vblank callback a client could use without a GL context, so a thread of the link's own
// ("kivra-display-link") ticks at absolute instants of the monotonic clock, one refresh period
// apart (the output's RandR mode, else the window library's rate, else 60 Hz). Each tick records
// the host time (monotonic nanoseconds) at which the next frame will reach the screen and wakes
// the window's loop, once per outstanding tick; on the main thread the window asks `next_frame`
// whether to draw now, for a target time, or to wait.
//
// Creating a link fails while the window library has no display. Failures are kept process-wide
// so that windows retry at most once a second and report their pacing as failed; the first
// failure of an outage and the recovery are each printed once on standard error.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/clock.hpp"
#include "kivra/frame/surface_stats.hpp"

namespace kivra::platform::display_link {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

inline constexpr Duration kDefaultPeriod{16'666'666};
// Our status code for a creation without any display.
inline constexpr std::int32_t kNoDisplay = -6661;

// What `next_frame` answers: draw for the instant the frame will be shown, draw timed by now
// (there is no display timing to use), or draw nothing in this turn.
struct NextFrame {
  enum class Kind : std::uint8_t { at, now, wait };
  Kind kind = Kind::wait;
  Instant at{};
  friend bool operator==(const NextFrame&, const NextFrame&) = default;
};

// The display that shows a window, as the link needs to know it.
struct Display {
  std::uint32_t id = 0;
  std::optional<Duration> period;  // none when the output reports no timing
  bool builtin = false;            // an eDP, LVDS or DSI output
};

// The window as its link asks about it; the window layer answers from the window library and
// RandR, tests from a script. Main thread only.
class LinkWindow {
 public:
  virtual ~LinkWindow() = default;
  // Whether the window library has any display; a link cannot be made without one.
  virtual bool has_display() = 0;
  // The display showing the window now; none while it has none.
  virtual std::optional<Display> display() = 0;
};

// The link's frame rules over instants, apart from its thread. Frames are not handed out faster
// than the display can show them: a target must lie in the future, at least three quarters of a
// period after the previous target and half a period after the last present; a window that gets
// no ticks still draws once one and a half periods passed without a present. On a built-in
// display in low power mode the period is never shorter than 60 Hz's.
struct Timing {
  Duration period = kDefaultPeriod;
  bool low_power_cap = false;
  std::optional<Instant> presented_at;
  std::optional<Instant> last_frame;

  Duration effective() const { return low_power_cap && period < kDefaultPeriod ? kDefaultPeriod : period; }
  // `pending`: the target the last tick recorded, consumed by this call.
  NextFrame next_frame(std::optional<Instant> pending, Instant now);
  bool defers_start(bool running, Instant now) const;
  Instant tick_after(Instant t) const { return t + effective(); }
  double refresh_hz() const;
};

// What a link is made with besides its window: the clock its thread ticks on and host time is
// read from (the monotonic clock; a manual clock in tests), and the low power reading (the
// power-profiles daemon's).
struct Services {
  std::shared_ptr<const base::Clock> clock = base::shared_steady_clock();
  std::function<bool()> low_power;
};

class DisplayLink {
 public:
  // A stopped link bound to the window's display; none when the window library has no display
  // (the failure is recorded and announced).
  static std::unique_ptr<DisplayLink> create(LinkWindow& window, std::function<void()> wake, Services services = {});
  // As `create`, except that within a second of the last failure it answers none without trying.
  static std::unique_ptr<DisplayLink> retry(LinkWindow& window, std::function<void()> wake, Services services = {});

  // `wake` may be called from the link's thread; it makes the window's loop turn. The link is
  // created stopped.
  DisplayLink(Duration period, std::function<void()> wake, Services services = {});
  ~DisplayLink();
  DisplayLink(const DisplayLink&) = delete;
  DisplayLink& operator=(const DisplayLink&) = delete;

  // Starts the ticks; true at once when running. False when the thread cannot be started.
  bool start();
  // Stops the ticks and forgets a tick not yet consumed.
  void stop();
  bool running() const { return thread_.joinable(); }

  // Starts the link when it is stopped (a failed start answers `now`), then consumes the
  // pending tick.
  NextFrame next_frame(Instant now);
  bool defers_start(Instant now) const { return timing_.defers_start(running(), now); }
  Instant tick_after(Instant t) const { return timing_.tick_after(t); }
  double refresh_hz() const { return timing_.refresh_hz(); }
  // The effective period: the display's, capped at 60 Hz in low power mode on a built-in one.
  Duration period() const { return timing_.effective(); }
  // Binds the link to the display that shows the window now: its period and the low power cap.
  void update_display(LinkWindow& window);
  // The window moved to an output with another refresh period; none keeps the current one.
  void update_period(std::optional<Duration> period);
  void presented(Instant now) { timing_.presented_at = now; }
  std::optional<std::uint32_t> display() const { return display_; }
  // How many times the thread woke the loop, for tests.
  std::uint64_t wakes() const { return shared_->wakes.load(std::memory_order_acquire); }

 private:
  struct Shared {
    std::function<void()> wake;
    std::shared_ptr<const base::Clock> clock;
    // The host time (clock nanoseconds) at which the next frame will be shown; 0: none.
    std::atomic<std::int64_t> pending{0};
    std::atomic<std::int64_t> period_ns{kDefaultPeriod.count()};
    std::atomic<std::uint64_t> wakes{0};
    std::mutex mutex;
    std::condition_variable cv;
  };
  static void run(const std::shared_ptr<Shared>& shared, const std::shared_ptr<std::atomic<bool>>& stopped);
  void recompute_cap();

  std::shared_ptr<Shared> shared_;
  std::function<bool()> low_power_;
  std::optional<std::uint32_t> display_;
  bool builtin_ = false;
  Timing timing_;
  std::shared_ptr<std::atomic<bool>> stopped_;
  std::jthread thread_;
};

// The pacing a window reports, with the failure record's code: a running link paces; without a
// link a recorded failure is reported; otherwise unpaced while `redrawing`, else idle.
std::pair<frame::surface_stats::Pacing, std::int32_t> pacing(const DisplayLink* link, bool redrawing);

// For tests: clears the process-wide failure record.
void forget_failures();

}  // namespace kivra::platform::display_link
