#include "kivra/runtime/runtime.hpp"

#include <algorithm>

namespace kivra::runtime {

bool Runtime::run_with_tx(StateClosure& closure, const std::function<void(el::tx::Tx&)>& serve) {
  el::tx::Tx tx;
  const bool changed = closure(state_.states(), tx);
  rebuild_ = rebuild_ || changed;
  const bool asked = tx.asked_for_work();
  if (serve) serve(tx);
  return changed || asked;
}

void Runtime::schedule_wakes(std::vector<std::chrono::nanoseconds>& wakes, double now_seconds) {
  for (auto delay : wakes) {
    wakes_.push_back(now_seconds + std::chrono::duration<double>(delay).count());
  }
  wakes.clear();
  std::sort(wakes_.begin(), wakes_.end());
}

std::optional<double> Runtime::current_time(time_point now) const {
  if (time_override) return time_override;
  if (!origin) return std::nullopt;
  return std::chrono::duration<double>(now - *origin).count();
}

std::optional<double> Runtime::first_wake() const {
  if (wakes_.empty()) return std::nullopt;
  return wakes_.front();
}

}  // namespace kivra::runtime
