#include "kivra/runtime/trace/phase_timing.hpp"

#include <atomic>

#include "kivra/gpu/process_state.hpp"

namespace kivra::runtime::phase_timing {

std::atomic<Timing*> timing{nullptr};

void install(Timing& installed_timing) { timing.store(&installed_timing, std::memory_order_release); }

Timing* installed() { return timing.load(std::memory_order_acquire); }

PhaseTimer::PhaseTimer(std::size_t phase) : timing_(installed()), phase_(phase) {
  if (timing_ == nullptr) return;
  targets_ = timing_->targets();
  if (targets_.any()) start_ = std::chrono::steady_clock::now();
}

void PhaseTimer::finish() {
  if (!targets_.any()) return;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  timing_->add(targets_, phase_, ms);
  targets_ = {};
}

}  // namespace kivra::runtime::phase_timing
