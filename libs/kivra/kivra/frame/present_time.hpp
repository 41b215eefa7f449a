#pragma once
// When each frame reached the display. A window's surface numbers every texture it hands out and
// reports, after each present, when that texture was handed to the X server (the nearest Vulkan on
// X11 gives to a presentation time); the log collects (id, time) pairs for two readers: a frame
// trace, which appends "present_ms" and "present_dt_ms" to each frame's line and summarises a
// trace, and anything that only needs the newest presented texture.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivra/gpu/surface.hpp"

namespace kivra::gpu::vk {
class Surface;
class HostPresentSurface;
}  // namespace kivra::gpu::vk

namespace kivra::frame::present_time {

using Instant = std::chrono::steady_clock::time_point;
using Taken = std::vector<std::pair<std::uint64_t, std::optional<Instant>>>;

// Seconds on the clock presentation times are given in (the monotonic clock).
double media_time();

// Reads the times known so far.
class Source {
 public:
  virtual ~Source() = default;
  // Appends every newly known (id, instant) pair, in order, and forgets them; an untimed present
  // has no instant.
  virtual void take(Taken& out) = 0;
};

// The present log of one window's surface, shared by the window and the present path's threads.
class Log final : public Source, public gpu::PresentObserver {
 public:
  // `skip_times`: record only `latest` (and the wake), for a reader that needs nothing else.
  explicit Log(bool skip_times = false) : skip_times_(skip_times) {}

  // The surface handed out a texture: its id (from 1), kept as the newest unclaimed one.
  std::uint64_t handed_out() override;
  // The newest unclaimed texture's id, once: the frame path claims it after acquiring.
  std::optional<std::uint64_t> acquired();
  // Texture `id` was presented at `seconds` on the media clock (0: never shown). Any thread.
  void presented(std::uint64_t id, double seconds) override;
  void take(Taken& out) override;

  std::uint64_t seq() const { return seq_.load(std::memory_order_acquire); }
  // The greatest id whose present reported a time.
  std::uint64_t latest() const { return latest_.load(std::memory_order_acquire); }
  // While set, each timed present calls the waker (which wakes the main loop).
  void set_wake(bool on) { wake_.store(on, std::memory_order_release); }
  void set_waker(std::function<void()> waker);

 private:
  std::atomic<std::uint64_t> seq_{0};
  std::atomic<std::uint64_t> acquired_{0};
  std::atomic<std::uint64_t> latest_{0};
  std::atomic<bool> wake_{false};
  const bool skip_times_;
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, double>> presents_;
  std::function<void()> waker_;
};

// A log attached to a window's surface: while the hook lives, the surface numbers every texture
// it hands out and reports each present to the log.
class LayerHook {
 public:
  static LayerHook attach(gpu::vk::Surface& surface, std::shared_ptr<Log> log);
  static LayerHook attach(gpu::vk::HostPresentSurface& surface, std::shared_ptr<Log> log);
  LayerHook(LayerHook&& other) noexcept : detach_(std::exchange(other.detach_, nullptr)) {}
  LayerHook& operator=(LayerHook&& other) noexcept;
  LayerHook(const LayerHook&) = delete;
  LayerHook& operator=(const LayerHook&) = delete;
  ~LayerHook();

 private:
  explicit LayerHook(std::function<void()> detach) : detach_(std::move(detach)) {}
  std::function<void()> detach_;
};

// Milliseconds from `from` to `to` in whole microseconds (negative when `to` is earlier).
double ms_since(Instant from, Instant to);

// A number as the trace writes it: the shortest form that reads back, "17" for a whole one.
std::string number(double value);

// One frame's line waiting for its present time; `line` is its JSON object without the closing
// brace.
struct PendingLine {
  enum class State : std::uint8_t { waiting, presented, untimed };
  std::optional<std::uint64_t> id;
  State state = State::waiting;
  double present_ms = 0.0;
  std::string line;
  std::uint32_t waited = 0;
  bool continues = false;  // follows the previous line's frame directly
};

// The frame trace's side: lines queue until their time is known, 32 later frames have queued, or
// the trace settles.
class Presents {
 public:
  Presents(std::shared_ptr<Source> source, Instant origin) : origin_(origin), source_(std::move(source)) {}

  // Queues a frame's line; every line already queued has waited one frame more.
  void queue(PendingLine line);
  // Gives the queued lines the times the source knows now.
  void poll();
  // The finished JSON text of `line`, with its present fields.
  std::string finish(const PendingLine& line);
  // Writes the finished lines from the front, each with a line feed: all of them with `all`, else
  // up to the first that still waits.
  void flush(const std::function<void(const std::string&)>& sink, bool all);
  const std::deque<PendingLine>& pending() const { return pending_; }

 private:
  std::optional<double> last_present_ms_;
  std::deque<PendingLine> pending_;
  Taken taken_;
  Instant origin_;
  std::shared_ptr<Source> source_;
};

struct Triple {
  double p50 = 0.0;
  double p95 = 0.0;
  double max = 0.0;
};
// None for no values; else the values sorted, p50 and p95 at ⌈q·n⌉ − 1, and the largest.
std::optional<Triple> percentiles(std::vector<double> values);

struct Summary {
  std::optional<Triple> interval;
  std::optional<Triple> lag;
  double hz = 60.0;
  std::uint64_t frames = 0;
  std::uint64_t presented = 0;
  std::uint64_t skipped = 0;
  std::uint64_t bunched = 0;
  std::uint64_t missed = 0;
  // "\tpresent: … frames, … presented, … skipped at 60 Hz; interval …; … bunched (<2 ms), … missed
  // (>25.00 ms); lag …"
  std::string text() const;
};

}  // namespace kivra::frame::present_time
