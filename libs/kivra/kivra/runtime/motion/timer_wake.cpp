#include "kivra/runtime/motion/timer_wake.hpp"

#include <algorithm>
#include <bit>

namespace kivra::runtime::timer_wake {

bool TimerWake::frame_polled(bool due) {
  const bool was_early = armed && !due;
  early = was_early ? 1 : 0;
  polled_deadline = deadline;
  armed = false;
  return was_early;
}

namespace {
// Maps a double's bits onto signed integers whose order is the total order.
std::int64_t total_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits < 0 ? bits ^ 0x7FFFFFFFFFFFFFFFLL : bits;
}
}  // namespace

bool total_less(double a, double b) { return total_key(a) < total_key(b); }

void insert_wake(std::vector<double>& wakes, double t) {
  const auto at = std::lower_bound(wakes.begin(), wakes.end(), t, total_less);
  if (at != wakes.end() && total_key(*at) == total_key(t)) return;
  wakes.insert(at, t);
}

void schedule_wakes(std::vector<double>& wakes, std::vector<el::tx::Duration>& delays, double now) {
  for (const el::tx::Duration& d : delays) {
    insert_wake(wakes, now + (static_cast<double>(d.seconds) + static_cast<double>(d.nanos) / 1e9));
  }
  delays.clear();
}

void schedule_wakes(std::vector<double>& wakes, std::vector<std::chrono::nanoseconds>& delays, double now) {
  for (const std::chrono::nanoseconds d : delays) {
    const auto seconds = static_cast<std::uint64_t>(d.count() / 1000000000);
    const auto nanos = static_cast<std::uint32_t>(d.count() % 1000000000);
    insert_wake(wakes, now + (static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9));
  }
  delays.clear();
}

}  // namespace kivra::runtime::timer_wake
