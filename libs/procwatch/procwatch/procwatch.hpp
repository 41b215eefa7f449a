#pragma once
// The process watcher: measures a process (memory, CPU time per thread, open descriptors),
// writes a measurement as compact JSON, and turns a series of measurements into warnings about
// a large or growing footprint and sustained CPU use, plus a periodic status line.
//
// On Linux the measurements come from getrusage and /proc. The footprint is the memory the
// process dirtied itself, resident or swapped out (RssAnon + VmSwap of /proc/<pid>/status):
// like the footprint macOS reports, it leaves out file-backed pages the kernel can drop and read
// again. Thread names are the kernel's (at most 15 bytes); the whole names that base::spawn
// keeps are known only to each thread itself.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace procwatch {

// The host time base: CLOCK_MONOTONIC.
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = Clock::duration;

struct ThreadUsage {
  std::string name;         // empty for an unnamed thread
  std::uint64_t handle = 0;  // the thread id; matches a thread between snapshots
  double cpu_s = 0;          // user plus system CPU seconds of the thread
};

struct Heap {
  std::vector<std::pair<std::string, std::int64_t>> tags;  // largest first
  std::int64_t live = 0;
  std::int64_t peak = 0;
  std::uint64_t allocations = 0;
  std::uint64_t largest = 0;
  std::int64_t big_live = 0;
  std::int64_t big_blocks = 0;
};

struct Snapshot {
  std::vector<ThreadUsage> threads;                          // in the order /proc lists them
  std::vector<std::pair<std::string, std::int64_t>> gauges;  // largest first
  std::optional<Heap> heap;
  std::uint64_t footprint = 0;       // bytes
  std::uint64_t footprint_peak = 0;  // bytes, the largest footprint seen
  std::uint64_t resident = 0;        // bytes
  double cpu_s = 0;                  // user plus system CPU of the whole process
  std::int32_t pid = 0;
  std::uint32_t fds = 0;  // open descriptors; 0 when they cannot be counted

  // CPU time of threads that no longer exist: `cpu_s` minus the threads' sum, at least 0.
  double exited_cpu_s() const;
  // One compact JSON object.
  std::string to_json() const;
  // The optional parts that end the footprint, growth and status texts ("; ..." each).
  std::string detail_text() const;
};

// A measurement of the process `pid`; none when its resource usage cannot be read.
std::optional<Snapshot> snapshot_of(pid_t pid);
// A measurement of the calling process, with heap statistics and gauges when they exist.
std::optional<Snapshot> snapshot();
// The calling process's footprint alone, from one read of /proc/self/status: for a caller that
// needs no threads or descriptors.
std::optional<std::uint64_t> own_footprint();

namespace alloc {
// Whether a counting allocator is installed; none is in this system.
inline constexpr bool INSTALLED = false;
std::optional<Heap> heap();
}  // namespace alloc

namespace gauge {
// Registered gauges, largest value first; nothing registers one in this system.
std::vector<std::pair<std::string, std::int64_t>> gauges();
}  // namespace gauge

// "512 MB", "1.5 GB", "12 GB"; negative values count as 0.
std::string format_size(std::int64_t bytes);

enum class EventKind : std::uint8_t { Footprint = 0, Growth = 1, Cpu = 2, Status = 3 };

struct Event {
  std::string text;
  EventKind kind = EventKind::Status;
};

// The busiest threads between `baseline` and `current` over `elapsed` seconds:
// "audio 45%, exited threads 3%".
std::string busiest(const Snapshot& current, const Snapshot& baseline, double elapsed);

struct Watcher {
  std::vector<std::pair<Instant, Snapshot>> history;  // oldest first
  std::string_view name;                              // prefix of every event text
  std::optional<Duration> status_every;
  std::uint64_t footprint_warn = 0;
  std::uint64_t growth_warn = 0;
  double cpu_warn = 0;   // cores
  Duration interval{};   // the owner's sleep between samples
  Duration growth_window{};
  Duration cpu_window{};
  std::optional<Instant> last_growth_warning;
  std::optional<Instant> last_cpu_warning;
  std::optional<Instant> last_status;
  std::uint64_t last_footprint_warning = 0;

  // The events of this sample, in the order Footprint, Growth, Cpu, Status.
  std::vector<Event> observe(Instant now, const Snapshot& snapshot);
};

// The latest snapshot a watch step took, for diagnostics; each step replaces it whole.
class LatestSnapshot {
 public:
  void store(Snapshot snapshot);
  std::optional<Snapshot> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Snapshot> snapshot_;
};
inline LatestSnapshot LATEST;

// One pass of the owner's loop: a snapshot observed at the current time, each event handed to
// `report`, then the snapshot kept in LATEST. False when the snapshot failed (the owner sleeps
// and tries again).
bool watch_step(Watcher& watcher, const std::function<void(const Event&)>& report);

// Writes the event's text and a line break to standard error and, for every event but the
// status line, logs the warning "process watch" under `log_target`.
void report_event(const Event& event, std::string_view log_target);

// Runs the watcher on its own thread named `thread_name`, one `watch_step` every `interval`,
// until the thread is asked to stop (the sleep ends at once then). None when a first snapshot
// fails or the thread cannot be started.
std::optional<std::jthread> start(std::string thread_name, Watcher watcher,
                                  std::function<void(const Event&)> report);

}  // namespace procwatch
