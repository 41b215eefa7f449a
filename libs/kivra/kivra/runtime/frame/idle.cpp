// Between frames: a host asks whether its window may sleep, and lets the runtime's clock and tick
// hook run without building or painting a frame.

#include <algorithm>

#include "kivra/live/source.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime {

namespace {
double runtime_time_now(const RuntimeCore& r) {
  if (!r.origin) return r.now;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - *r.origin).count();
}

}  // namespace

bool RuntimeCore::has_pending_work() const { return needs_rebuild || pending.asked_for_work(); }

bool RuntimeCore::tick() {
  deferred_wake_base.reset();
  now = runtime_time_now(*this);
  schedule_wakes(pending.wakes, now);
  wakes.erase(wakes.begin(), std::upper_bound(wakes.begin(), wakes.end(), now));
  if (!tick_hook) return false;
  el::tx::Tx tx = new_tx();
  const bool changed = tick_hook(now, states(), tx);
  needs_rebuild = needs_rebuild || changed;
  bool result = tx.repaint_all && focused_path.has_value();
  // Whether the turn asked for work is read before serving takes its requests out.
  if (changed || asks_beyond_wakes(tx)) result = true;
  window_requests::serve(*this, tx);
  action::merge(pending, std::move(tx));
  return result;
}

bool RuntimeCore::catch_up() {
  const double at = runtime_time_now(*this);
  if (deferred_wake_base && (wakes.empty() || at < wakes.front())) {
    const double base = *std::exchange(deferred_wake_base, std::nullopt);
    schedule_wakes(pending.wakes, base);
    return has_pending_work();
  }
  const bool result = tick();
  schedule_wakes(pending.wakes, now);
  return result;
}

void RuntimeCore::defer_wakes(bool defer) {
  const double at = runtime_time_now(*this);
  if (defer) {
    deferred_wake_base = at;
  } else {
    schedule_wakes(pending.wakes, at);
  }
}

bool RuntimeCore::is_idle() const {
  if (live_wake && live_wake->is_pending()) return false;
  if (needs_rebuild || pending.asked_for_work()) return false;
  if (!actions.empty() || !deferred.empty() || pending_drag_out) return false;
  if (!drag_out_outcomes->empty()) return false;
  const double at = runtime_time_now(*this);
  if (held_press && held_press->due > at + 0.000001) return false;
  if (press_hold && press_hold->release_pending && press_hold->until <= at + 0.000001) return false;
  if (!flips.empty()) return false;
  if (!wakes.empty() && wakes.front() <= at) return false;
  // A window behind the chosen font families follows them at its next frame.
  if (text && text->families_behind()) return false;
  return true;
}

void RuntimeCore::follow_families() {
  if (!text || !text->follow_chosen()) return;
  // Every text is laid out again in the new families.
  memo.clear();
  layout_store.mark_all_dirty();
  needs_rebuild = true;
  needs_relayout = true;
}

int RuntimeCore::idle_tick() {
  if (!is_idle()) return 2;
  const bool wanted = tick();
  const bool zero_wake = std::any_of(pending.wakes.begin(), pending.wakes.end(),
                                     [](std::chrono::nanoseconds d) { return d.count() == 0; });
  return wanted || zero_wake ? 1 : 0;
}

}  // namespace kivra::runtime
