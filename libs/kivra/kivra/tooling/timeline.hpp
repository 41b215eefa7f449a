#pragma once
// The headless run's timeline: which frames a run renders, dumps and snapshots on its virtual
// clock, the times that script marks name, and the percentiles of its summaries.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/tooling/error.hpp"
#include "kivra/tooling/ev.hpp"
#include "kivra/window/run_options.hpp"

namespace kivra::tooling::headless {

struct Timeline {
  double fps = 60;  // at least 1
  double dt = 1.0 / 60;
  std::uint64_t start_frame = 0;  // the first recorded frame
  std::uint64_t count = 0;        // recorded frames, 0 when nothing is recorded
  std::uint64_t at_frame = 0;     // the snapshot frame
  std::uint64_t last_frame = 0;   // frames 0 to last_frame are rendered

  // The timeline of the options over the script's sorted events; the error of a mark that does
  // not resolve.
  static std::expected<Timeline, Error> of(const windows::RunOptions& options, std::span<const Ev> events);
  friend bool operator==(const Timeline&, const Timeline&) = default;
};

// One frame queued for read-back and what its pixels are for.
struct Shot {
  std::uint64_t frame = 0;
  bool dump = false;
  bool video = false;
  bool snap = false;
  friend bool operator==(const Shot&, const Shot&) = default;
};

// The time of a mark spec: a mark's whole name, or NAME+SECONDS / NAME-SECONDS (never below 0).
std::expected<double, Error> mark_time(std::string_view spec, std::span<const Ev> events);

// The 50th and 95th percentiles and the maximum: the sorted list's elements at round((n − 1) × p),
// halves away from zero; all 0 for an empty list.
struct Percentiles {
  double p50 = 0;
  double p95 = 0;
  double max = 0;
};
Percentiles percentiles(std::vector<double> values);

}  // namespace kivra::tooling::headless
