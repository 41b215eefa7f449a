#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// The runtime's clock, the scene's time beside it and the wakes scheduled on it.
struct Clock {
  double last_scaled_step = 0.0;
  float frame_delta = 0.0F;

  std::optional<double> next_wake;  // runtime-clock time by which the window must wake

  std::optional<double> deferred_wake_base;

  // --- The clock as the window host's pacing reads it.
  using time_point = std::chrono::steady_clock::time_point;
  std::optional<time_point> origin;  // the clock start; none on the simulated clock
  std::optional<double> time_override;
  std::optional<double> motion_wait;

  std::vector<double> wakes;
  timer_wake::TimerWake timer;
  double now = 0.0;
  double last_rebuild_time = -std::numeric_limits<double>::infinity();

  // Frame timing.
  struct SceneDeadline {
    double deadline = 0.0;  // runtime time by which the scene should reach `target`
    double target = 0.0;
  };
  double scene_time = 0.0;
  float time_rate = 1.0F;
  float motion_total = 0.0F;
  double unapplied_scene_delta = 0.0;
  std::optional<SceneDeadline> scene_deadline;

  double clock_seconds() const;
};

}  // namespace kivra::runtime::records
