// Between frames: a host asks whether its window may sleep, and lets the runtime's clock and tick
// hook run without building or painting a frame.

#include <algorithm>

#include "kivra/live/source.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/frame/steps.hpp"

namespace kivra::runtime {

namespace {
double runtime_time_now(const RuntimeCore& r) {
  if (!r.clock().origin) return r.clock().now;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - *r.clock().origin).count();
}

}  // namespace

bool RuntimeCore::has_pending_work() const { return frame_.needs_rebuild || frame_.pending.asked_for_work(); }

bool RuntimeCore::input_pending() const { return !frame_.actions.empty() || has_pending_work(); }

bool RuntimeCore::moving() const {
  return motion_.scene.animating() || std::any_of(scrolling_.scrolls.begin(), scrolling_.scrolls.end(), [](const auto& s) {
           return s.second.gliding() || s.second.y_velocity != 0.0F || s.second.x_velocity != 0.0F;
         });
}

bool RuntimeCore::tick() {
  clock_.deferred_wake_base.reset();
  clock_.now = runtime_time_now(*this);
  schedule_wakes(frame_.pending.wakes, clock_.now);
  clock_.wakes.erase(clock_.wakes.begin(), std::upper_bound(clock_.wakes.begin(), clock_.wakes.end(), clock_.now));
  if (!window_.tick_hook) return false;
  el::tx::Tx tx = new_tx();
  const bool changed = window_.tick_hook(clock_.now, real_states(), tx);
  frame_.needs_rebuild = frame_.needs_rebuild || changed;
  bool result = tx.repaint_all && focus_.focused_path.has_value();
  // Whether the turn asked for work is read before serving takes its requests out.
  if (changed || asks_beyond_wakes(tx)) result = true;
  window_requests::serve(*this, tx);
  action::merge(frame_.pending, std::move(tx));
  return result;
}

bool RuntimeCore::catch_up() {
  const double at = runtime_time_now(*this);
  if (clock_.deferred_wake_base && (clock_.wakes.empty() || at < clock_.wakes.front())) {
    const double base = *std::exchange(clock_.deferred_wake_base, std::nullopt);
    schedule_wakes(frame_.pending.wakes, base);
    return has_pending_work();
  }
  const bool result = tick();
  schedule_wakes(frame_.pending.wakes, clock_.now);
  return result;
}

void RuntimeCore::defer_wakes(bool defer) {
  const double at = runtime_time_now(*this);
  if (defer) {
    clock_.deferred_wake_base = at;
  } else {
    schedule_wakes(frame_.pending.wakes, at);
  }
}

bool RuntimeCore::is_idle() const {
  if (live_.live_wake && live_.live_wake->is_pending()) return false;
  if (frame_.needs_rebuild || frame_.pending.asked_for_work()) return false;
  if (!frame_.actions.empty() || !frame_.deferred.empty() || pointer_.pending_drag_out) return false;
  if (!pointer_.drag_out_outcomes->empty()) return false;
  const double at = runtime_time_now(*this);
  if (pointer_.held_press && pointer_.held_press->due > at + 0.000001) return false;
  if (pointer_.press_hold && pointer_.press_hold->release_pending && pointer_.press_hold->until <= at + 0.000001) return false;
  if (!hover_.flips.empty()) return false;
  if (!clock_.wakes.empty() && clock_.wakes.front() <= at) return false;
  // A window behind the chosen font families follows them at its next frame.
  if (layout_.text && layout_.text->families_behind()) return false;
  return true;
}

int FrameSteps::idle_tick(RuntimeCore& rt) {
  if (!rt.is_idle()) return 2;
  const bool wanted = rt.tick();
  const bool zero_wake = std::any_of(rt.frame_.pending.wakes.begin(), rt.frame_.pending.wakes.end(),
                                     [](std::chrono::nanoseconds d) { return d.count() == 0; });
  return wanted || zero_wake ? 1 : 0;
}

}  // namespace kivra::runtime
