// Frame advance: a host's frame time becomes one or more frame steps. On the simulated clock no
// wake time or scene deadline before the target is jumped over; on the wall clock a frame is
// always one step.

#include <algorithm>
#include <cmath>

#include "kivra/recorder/recorder.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/video/video.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/motion/steps.hpp"

namespace kivra::runtime {

namespace {
// The shortest sub-step, a decimal constant rather than 1/60 so sub-steps land on round times.
constexpr double shortest_sub_step = 0.016667;

std::optional<double> next_deadline(const std::vector<double>& wakes,
                                    const std::optional<records::Clock::SceneDeadline>& deadline) {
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

void FrameSteps::clock_phase(RuntimeCore& rt, double length, double motion_part, double rest_part) {
  if (rt.clock_.origin) {
    rt.clock_.now = std::chrono::duration<double>(std::chrono::steady_clock::now() - *rt.clock_.origin).count();
  } else {
    rt.clock_.now += length;
    recorder::headless_frame(rt.clock_.now);
    video::headless_frame(rt.clock_.now);
  }
  if (rt.clock_.scene_deadline && !rt.frame_.animating) {
    const double lead = std::max(rt.clock_.scene_deadline->deadline - rt.clock_.now, 0.0) * rt.clock_.time_rate;
    const double v = rt.clock_.scene_deadline->target - lead - rt.clock_.scene_time - (motion_part + rest_part) * rt.clock_.time_rate;
    rt.clock_.scene_time += std::max(v, 0.0);
    if (rt.clock_.now >= rt.clock_.scene_deadline->deadline) rt.clock_.scene_deadline.reset();
  }
  if (motion_part > 0) {
    const double d = motion_part * rt.clock_.time_rate;
    rt.clock_.scene_time += d;
    rt.clock_.motion_total += static_cast<float>(d);
  }
  rt.clock_.unapplied_scene_delta = rest_part * rt.clock_.time_rate;
  MotionSteps::tick_loop_clock(rt);
  const bool due = !rt.clock_.wakes.empty() && rt.clock_.wakes.front() <= rt.clock_.now;
  rt.frame_.early_frame = rt.clock_.timer.frame_polled(due);
  const auto first_later = std::upper_bound(rt.clock_.wakes.begin(), rt.clock_.wakes.end(), rt.clock_.now);
  rt.clock_.wakes.erase(rt.clock_.wakes.begin(), first_later);
}

}  // namespace kivra::runtime
