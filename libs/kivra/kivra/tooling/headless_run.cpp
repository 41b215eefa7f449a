#include "kivra/tooling/headless_run.hpp"

#include <atomic>

namespace kivra::tooling::headless_run {

namespace {

// Each box keeps the one it replaced, so every record ever published stays reachable (and
// readable by whoever still holds it) without being freed.
struct Box {
  RunRecord record;
  const Box* replaced = nullptr;
};

// Process-wide, as the run it describes is.
std::atomic<const Box*> slot{nullptr};

}  // namespace

void publish(RunRecord record) {
  auto* box = new Box{std::move(record), slot.load(std::memory_order_acquire)};
  const Box* expected = box->replaced;
  while (!slot.compare_exchange_weak(expected, box, std::memory_order_acq_rel)) box->replaced = expected;
}

const RunRecord* current() {
  const Box* box = slot.load(std::memory_order_acquire);
  return box ? &box->record : nullptr;
}

}  // namespace kivra::tooling::headless_run
