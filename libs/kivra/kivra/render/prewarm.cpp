#include "kivra/render/prewarm.hpp"

#include <atomic>

namespace kivra::render {

namespace {
std::atomic<bool> requested{false};
std::atomic<unsigned> discards{0};
}  // namespace

void prewarm_gpu() {
  // The renderer is not part of this build yet, so there is nothing to warm up; the request is
  // remembered so that start-up order can be checked.
  requested.store(true, std::memory_order_relaxed);
}

bool prewarm_requested() { return requested.load(std::memory_order_relaxed); }

void discard_prewarm() { discards.fetch_add(1, std::memory_order_relaxed); }

unsigned prewarm_discards() { return discards.load(std::memory_order_relaxed); }

}  // namespace kivra::render
