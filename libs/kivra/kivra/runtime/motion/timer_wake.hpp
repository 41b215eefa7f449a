#pragma once
// The wake schedule of a runtime: the sorted times at which it wants a frame, and the record of
// the host timer that may wake a frame before any of them is due.

#include <cstdint>
#include <vector>

#include "kivra/el/tx.hpp"

namespace kivra::runtime::timer_wake {

struct TimerWake {
  bool armed = false;  // the host started a timer for the next wake
  double deadline = 0.0;
  std::uint64_t early = 0;
  double polled_deadline = 0.0;

  // Called once at the start of every frame step; `due` tells whether a wake time has come.
  // Answers whether the host timer woke this frame early, and disarms it.
  bool frame_polled(bool due);
};

// The total order of doubles: -0 before +0, NaNs at the ends by sign.
bool total_less(double a, double b);

// Inserts `t` at its sorted place unless an equal time (under the total order) is present.
void insert_wake(std::vector<double>& wakes, double t);

// Each delay added to `now` and inserted; the delays are consumed.
void schedule_wakes(std::vector<double>& wakes, std::vector<el::tx::Duration>& delays, double now);
void schedule_wakes(std::vector<double>& wakes, std::vector<std::chrono::nanoseconds>& delays, double now);

}  // namespace kivra::runtime::timer_wake
