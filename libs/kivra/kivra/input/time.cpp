#include "kivra/input/time.hpp"

#include <atomic>
#include <cmath>
#include <utility>

#include "kivra/gpu/process_state.hpp"

namespace kivra::input::time {

std::atomic<Instant::rep> latest_arrival{0};

std::atomic<bool> any_arrival{false};

namespace {
thread_local std::optional<Instant> current_time;
}  // namespace

std::optional<Instant> scope(std::optional<Instant> value) { return std::exchange(current_time, value); }

std::optional<Instant> current() { return current_time; }

void note_input_arrival(Instant at) {
  latest_arrival.store(at.time_since_epoch().count(), std::memory_order_relaxed);
  any_arrival.store(true, std::memory_order_release);
}

std::optional<Instant> latest_input_arrival() {
  if (!any_arrival.load(std::memory_order_acquire)) return std::nullopt;
  return Instant(Instant::duration(latest_arrival.load(std::memory_order_relaxed)));
}

Instant event_instant(Instant now, double uptime_seconds, double stamp_seconds) {
  const double age = uptime_seconds - stamp_seconds;
  if (!std::isfinite(age) || age <= 0) return now;
  const auto span = std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(age));
  if (span >= now.time_since_epoch()) return now;
  return now - span;
}

}  // namespace kivra::input::time
