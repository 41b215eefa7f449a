#pragma once
// A window's display link: paces its frames to the refresh of the output that shows it. X11 has
// no vblank callback a client could use without a GL context, so a timer thread of the link's own
// ("kivra-display-link") ticks at the output's refresh period (XRandR's current mode, else
// 60 Hz). Each tick records when the next frame will reach the screen and wakes the window's loop,
// once per outstanding tick; on the main thread the window asks `next_frame` whether to draw now,
// for a target time, or to wait.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/clock.hpp"

namespace kivra::platform::display_link {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

inline constexpr Duration kDefaultPeriod{16'666'666};

// What `next_frame` answers: draw for the instant the frame will be shown, draw timed by now
// (there is no display timing to use), or draw nothing in this turn.
struct NextFrame {
  enum class Kind : std::uint8_t { at, now, wait };
  Kind kind = Kind::wait;
  Instant at{};
  friend bool operator==(const NextFrame&, const NextFrame&) = default;
};

// The link's frame rules over instants, apart from its thread. Frames are not handed out faster
// than the display can show them: a target must lie in the future, at least three quarters of a
// period after the previous target and half a period after the last present; a window that gets
// no ticks still draws once one and a half periods passed without a present.
struct Timing {
  Duration period = kDefaultPeriod;
  std::optional<Instant> presented_at;
  std::optional<Instant> last_frame;

  // `pending`: the target the last tick recorded, consumed by this call.
  NextFrame next_frame(std::optional<Instant> pending, Instant now);
  bool defers_start(bool running, Instant now) const;
  Instant tick_after(Instant t) const { return t + period; }
  double refresh_hz() const;
};

class DisplayLink {
 public:
  // `wake` may be called from the link's thread; it makes the window's loop turn. The link is
  // created stopped.
  DisplayLink(Duration period, std::function<void()> wake,
              std::shared_ptr<const base::Clock> clock = base::shared_steady_clock());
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
  Duration period() const { return timing_.period; }
  // The window moved to an output with another refresh period; none keeps the current one.
  void update_period(std::optional<Duration> period);
  void presented(Instant now) { timing_.presented_at = now; }
  // How many times the thread woke the loop, for tests.
  std::uint64_t wakes() const { return shared_->wakes.load(std::memory_order_acquire); }

 private:
  struct Shared {
    std::function<void()> wake;
    std::shared_ptr<const base::Clock> clock;
    std::atomic<std::int64_t> pending{0};  // the next frame's instant in clock ticks, 0: none
    std::atomic<std::int64_t> period_ns{kDefaultPeriod.count()};
    std::atomic<std::uint64_t> wakes{0};
    std::mutex mutex;
    std::condition_variable cv;
    bool stopping = false;
  };
  static void run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  Timing timing_;
  std::jthread thread_;
};

}  // namespace kivra::platform::display_link
