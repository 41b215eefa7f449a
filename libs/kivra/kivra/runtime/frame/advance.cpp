// Frame advance: a host's frame time becomes one or more frame steps. On the simulated clock no
// wake time or scene deadline before the target is jumped over; on the wall clock a frame is
// always one step.

#include <algorithm>
#include <cmath>

#include "kivra/recorder/recorder.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/video/video.hpp"

namespace kivra::runtime {

namespace {
// The shortest sub-step, a decimal constant rather than 1/60 so sub-steps land on round times.
constexpr double shortest_sub_step = 0.016667;

std::optional<double> next_deadline(const std::vector<double>& wakes,
                                    const std::optional<RuntimeCore::SceneDeadline>& deadline) {
  std::optional<double> at;
  if (!wakes.empty()) at = wakes.front();
  if (deadline && (!at || timer_wake::total_less(deadline->deadline, *at))) at = deadline->deadline;
  return at;
}

double boundary_after(double deadline, double now) {
  const double floor = now + shortest_sub_step;
  return std::isnan(deadline) ? floor : std::max(deadline, floor);
}
}  // namespace

bool RuntimeCore::advance(double motion_delta, double rest_delta) {
  const double target = now + motion_delta + rest_delta;
  const auto whole = [&] { return step(motion_delta + rest_delta, motion_delta, rest_delta); };
  if (origin) return whole();
  std::optional<double> deadline = next_deadline(wakes, scene_deadline);
  if (!deadline) return whole();
  double boundary = boundary_after(*deadline, now);
  if (!(boundary < target)) return whole();

  // User input is delivered in the final step only.
  std::vector<action::Queued> held = actions.take();
  double motion_left = motion_delta;
  while (true) {
    const double length = boundary - now;
    const double part = std::min(length, motion_left);
    step(length, part, length - part);
    motion_left -= part;
    deadline = next_deadline(wakes, scene_deadline);
    if (!deadline) break;
    boundary = boundary_after(*deadline, now);
    if (!(boundary < target)) break;
  }
  for (action::Queued& q : held) actions.push_queued(std::move(q));
  const double length = target - now;
  const double part = std::min(length, motion_left);
  return step(length, part, length - part);
}

void RuntimeCore::clock_phase(double length, double motion_part, double rest_part) {
  if (origin) {
    now = std::chrono::duration<double>(std::chrono::steady_clock::now() - *origin).count();
  } else {
    now += length;
    recorder::headless_frame(now);
    video::headless_frame(now);
  }
  if (scene_deadline && !animating) {
    const double lead = std::max(scene_deadline->deadline - now, 0.0) * time_rate;
    const double v = scene_deadline->target - lead - scene_time - (motion_part + rest_part) * time_rate;
    scene_time += std::max(v, 0.0);
    if (now >= scene_deadline->deadline) scene_deadline.reset();
  }
  if (motion_part > 0) {
    const double d = motion_part * time_rate;
    scene_time += d;
    motion_total += static_cast<float>(d);
  }
  unapplied_scene_delta = rest_part * time_rate;
  tick_loop_clock();
  const bool due = !wakes.empty() && wakes.front() <= now;
  early_frame = timer.frame_polled(due);
  const auto first_later = std::upper_bound(wakes.begin(), wakes.end(), now);
  wakes.erase(wakes.begin(), first_later);
}

}  // namespace kivra::runtime
