#pragma once
// What a window's surface did, counted per window: loop turns, redraws, presents, skipped frames
// and failed texture acquisitions by kind, with per-second rates over windows of at least one
// second. The counts and rates are published into a shared record that other threads (the
// tooling trace) read. A surface that redraws unpaced or fails to acquire more than 400 times a
// second for two rate windows in a row is a framework bug, reported once on standard error.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kivra/frame/poison_lock.hpp"

namespace kivra::frame::surface_stats {

using Instant = std::chrono::steady_clock::time_point;

// How the window's frames are paced now.
struct Pacing {
  enum class Tag : std::uint8_t { Idle = 0, DisplayLink = 1, Unpaced = 2, Vsync = 3, DisplayLinkFailed = 4 };
  Tag tag = Tag::Idle;
  std::int32_t code = 0;  // DisplayLinkFailed only: the creation's status code

  static Pacing failed(std::int32_t code) { return Pacing{Tag::DisplayLinkFailed, code}; }
  // "idle", "display link", "unpaced", "vsync", "display link failed ({code})".
  std::string text() const;
  friend bool operator==(const Pacing&, const Pacing&) = default;
};

// The nine counters, always in this order.
struct Counters {
  std::uint64_t redraws = 0;
  std::uint64_t unpaced = 0;  // redraws neither paced nor after a waited turn
  std::uint64_t presented = 0;
  std::uint64_t skipped = 0;
  std::uint64_t occluded = 0;  // failed acquisitions, by kind
  std::uint64_t timeout = 0;   // any kind not otherwise listed too
  std::uint64_t outdated = 0;  // outdated or lost
  std::uint64_t turns = 0;
  std::uint64_t wakes = 0;  // turns started by a reached resume time or a polling loop
  std::uint64_t failed() const { return occluded + timeout + outdated; }
  friend bool operator==(const Counters&, const Counters&) = default;
};

struct SurfaceStats {
  std::string label;
  Pacing pacing;
  std::optional<Instant> updated;  // when the rates were last computed
  Counters totals;
  Counters rates;  // per second
};

// The record shared between a meter and its readers.
class SharedStats {
 public:
  SurfaceStats stats;  // under lock
  PoisonLock lock;
};
using StatsHandle = std::shared_ptr<SharedStats>;
inline StatsHandle make_stats() { return std::make_shared<SharedStats>(); }

// A snapshot of the record; rates read zero once more than 2 s old, or before the first window.
SurfaceStats read(const StatsHandle& shared, Instant now = std::chrono::steady_clock::now());

class SurfaceMeter {
 public:
  // Names the shared record after `label`.
  SurfaceMeter(std::string_view label, StatsHandle shared, Instant now = std::chrono::steady_clock::now());

  // One loop turn: `timed` when a resume time was reached or the loop polls; `slept_until_timer`
  // when the loop really slept until its timer (the next redraw is then paced).
  void turn(bool timed, bool slept_until_timer, Instant now = std::chrono::steady_clock::now());
  // A drawn frame; `paced` when the window's running display link drove it.
  void redraw(bool paced, Instant now = std::chrono::steady_clock::now());
  void skipped(Instant now = std::chrono::steady_clock::now());
  void presented(Instant now = std::chrono::steady_clock::now());
  // An event that paces the next redraw as a slept turn does (an overlay's window events).
  void mark_waited() { waited_ = true; }
  void set_pacing(Pacing pacing);
  // Copies the totals into the shared record and, once a second has passed since the window
  // began, closes the rate window.
  void publish(Instant now);

  // The texture acquisition counts its failures here, then publishes.
  Counters& counts() { return counts_; }
  const Counters& counts() const { return counts_; }
  const Pacing& pacing() const { return pacing_; }
  const StatsHandle& shared() const { return shared_; }
  bool warned() const { return warned_; }
  bool waited() const { return waited_; }

 private:
  Pacing pacing_;
  Instant window_start_;
  StatsHandle shared_;
  Counters counts_;
  Counters previous_;
  std::uint32_t spun_windows_ = 0;
  bool waited_ = false;
  bool warned_ = false;
};

}  // namespace kivra::frame::surface_stats
