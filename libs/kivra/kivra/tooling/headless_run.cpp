#include "kivra/tooling/headless_run.hpp"

#include <atomic>

#include "kivra/gpu/process_state.hpp"

namespace kivra::tooling::headless_run {

// Each box keeps the one it replaced, so every record ever published stays reachable (and
// readable by whoever still holds it) without being freed.
struct Box {
  RunRecord record;
  const Box* replaced = nullptr;
};

std::atomic<const Box*> slot{nullptr};

RunRecord record_of(std::span<const Ev> events, const windows::RunOptions& options,
                    const headless::Timeline& timeline, float width, float height, float scale) {
  RunRecord record;
  for (const Ev& ev : events) record.events.push_back(ev.to_public());
  if (options.script) record.script = options.script->string();
  record.fps = timeline.fps;
  record.width = width;
  record.height = height;
  record.start = timeline.dt * static_cast<double>(timeline.start_frame);
  record.count = timeline.count;
  record.end = timeline.dt * static_cast<double>(timeline.last_frame);
  record.scale = scale;
  return record;
}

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
