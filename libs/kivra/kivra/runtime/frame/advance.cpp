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
  const double target = clock_.now + motion_delta + rest_delta;
  const auto whole = [&] { return step(motion_delta + rest_delta, motion_delta, rest_delta); };
  if (clock_.origin) return whole();
  std::optional<double> deadline = next_deadline(clock_.wakes, clock_.scene_deadline);
  if (!deadline) return whole();
  double boundary = boundary_after(*deadline, clock_.now);
  if (!(boundary < target)) return whole();

  // User input is delivered in the final step only.
  std::vector<action::Queued> held = frame_.actions.take();
  double motion_left = motion_delta;
  while (true) {
    const double length = boundary - clock_.now;
    const double part = std::min(length, motion_left);
    step(length, part, length - part);
    motion_left -= part;
    deadline = next_deadline(clock_.wakes, clock_.scene_deadline);
    if (!deadline) break;
    boundary = boundary_after(*deadline, clock_.now);
    if (!(boundary < target)) break;
  }
  for (action::Queued& q : held) frame_.actions.push_queued(std::move(q));
  const double length = target - clock_.now;
  const double part = std::min(length, motion_left);
  return step(length, part, length - part);
}

void RuntimeCore::clock_phase(double length, double motion_part, double rest_part) {
  if (clock_.origin) {
    clock_.now = std::chrono::duration<double>(std::chrono::steady_clock::now() - *clock_.origin).count();
  } else {
    clock_.now += length;
    recorder::headless_frame(clock_.now);
    video::headless_frame(clock_.now);
  }
  if (clock_.scene_deadline && !frame_.animating) {
    const double lead = std::max(clock_.scene_deadline->deadline - clock_.now, 0.0) * clock_.time_rate;
    const double v = clock_.scene_deadline->target - lead - clock_.scene_time - (motion_part + rest_part) * clock_.time_rate;
    clock_.scene_time += std::max(v, 0.0);
    if (clock_.now >= clock_.scene_deadline->deadline) clock_.scene_deadline.reset();
  }
  if (motion_part > 0) {
    const double d = motion_part * clock_.time_rate;
    clock_.scene_time += d;
    clock_.motion_total += static_cast<float>(d);
  }
  clock_.unapplied_scene_delta = rest_part * clock_.time_rate;
  tick_loop_clock();
  const bool due = !clock_.wakes.empty() && clock_.wakes.front() <= clock_.now;
  frame_.early_frame = clock_.timer.frame_polled(due);
  const auto first_later = std::upper_bound(clock_.wakes.begin(), clock_.wakes.end(), clock_.now);
  clock_.wakes.erase(clock_.wakes.begin(), first_later);
}

}  // namespace kivra::runtime
