#pragma once
// The time step a window's frames advance by: long gaps are capped and split into a regular
// part and a catch-up part, and a held clock absorbs the time it was held.

#include <chrono>
#include <utility>

namespace kivra::frame::clock {

class FrameClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  explicit FrameClock(Instant now = std::chrono::steady_clock::now()) : last_(now) {}

  // (surplus, base) in seconds. While `live`, they follow the elapsed time, capped at 0.25 s with
  // at most 1/120 s as base; otherwise the fixed nominal step (0, 1/120).
  std::pair<double, double> step(Instant now, bool live);
  // Absorbs the time up to `now` without stepping; never moves the clock back.
  void hold(Instant now);
  Instant last() const { return last_; }

 private:
  Instant last_;
};

}  // namespace kivra::frame::clock
