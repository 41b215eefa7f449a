#include "kivra/render/prewarm.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include "base/panic.hpp"
#include "base/thread.hpp"

namespace kivra::render {

namespace {
std::atomic<bool> requested{false};
std::atomic<unsigned> discards{0};
}  // namespace

namespace prewarm {

struct Slot::State {
  enum class Stage : std::uint8_t { not_started, started, done };
  std::mutex mutex;
  Stage stage = Stage::not_started;
  std::jthread thread;
  // Written by the thread before it ends; read after the join.
  std::shared_ptr<std::optional<Prewarmed>> result;
  unsigned started = 0;
};

Slot::Slot() : state_(std::make_unique<State>()) {}

Slot::~Slot() {
  // A thread still running at the end is left to finish on its own: its result is shared.
  if (state_->thread.joinable()) state_->thread.detach();
}

void Slot::start(Body body) {
  const std::lock_guard lock(state_->mutex);
  if (state_->stage != State::Stage::not_started) return;
  auto result = std::make_shared<std::optional<Prewarmed>>();
  auto thread = base::try_spawn("kivra-gpu-prewarm", [result, body = std::move(body)] {
    // A throwing body leaves the result empty; base::spawn reports the escape as the thread's
    // panic and the taker opens its own GPU.
    *result = body();
  });
  if (!thread) {
    state_->stage = State::Stage::done;
    return;
  }
  state_->stage = State::Stage::started;
  state_->thread = std::move(*thread);
  state_->result = std::move(result);
  ++state_->started;
}

std::optional<Prewarmed> Slot::take() {
  std::jthread thread;
  std::shared_ptr<std::optional<Prewarmed>> result;
  {
    const std::lock_guard lock(state_->mutex);
    state_->stage = State::Stage::done;
    thread = std::move(state_->thread);
    result = std::move(state_->result);
  }
  if (!thread.joinable() || !result) return std::nullopt;
  thread.join();
  return std::move(*result);
}

void Slot::discard() {
  std::jthread thread;
  {
    const std::lock_guard lock(state_->mutex);
    state_->stage = State::Stage::done;
    thread = std::move(state_->thread);
    state_->result.reset();
  }
  if (thread.joinable()) thread.detach();
}

unsigned Slot::started() const {
  const std::lock_guard lock(state_->mutex);
  return state_->started;
}

Slot& process_slot() {
  // Never destroyed: a detached prewarm may still be running when the process ends.
  static Slot* slot = new Slot();
  return *slot;
}

std::optional<Prewarmed> take() { return process_slot().take(); }

std::optional<Prewarmed> open_default() {
  gpu_events::starting();
  auto instance = Gpu::instance_for();
  if (!instance) return std::nullopt;
  auto gpu = Gpu::try_new(*instance);
  if (!gpu) return std::nullopt;
  auto renderer = std::make_unique<Renderer>((*gpu)->device, gpu::TextureFormat::Bgra8Unorm);
  return Prewarmed{std::move(*gpu), std::move(renderer)};
}

}  // namespace prewarm

void prewarm_gpu() {
  requested.store(true, std::memory_order_relaxed);
  prewarm::process_slot().start(&prewarm::open_default);
}

bool prewarm_requested() { return requested.load(std::memory_order_relaxed); }

void discard_prewarm() {
  discards.fetch_add(1, std::memory_order_relaxed);
  prewarm::process_slot().discard();
}

unsigned prewarm_discards() { return discards.load(std::memory_order_relaxed); }

namespace warmup {
void park_gpu(SharedGpu gpu, std::unique_ptr<Renderer> renderer) {
  if (renderer) renderer->release();
  renderer.reset();
  if (gpu) gpu->device.poll(true);
  gpu.reset();
}
}  // namespace warmup

namespace translucency {
bool serves(const Gpu& gpu, gpu::Surface& surface, gpu::Features wanted, bool translucent) {
  if (!surface.get_default_config(gpu.adapter, 1, 1)) return false;
  const gpu::Features offered = gpu.adapter.features();
  const gpu::Features enabled = gpu.device.features();
  if (((wanted.native & offered.native) & ~enabled.native) != 0) return false;
  if (((wanted.webgpu & offered.webgpu) & ~enabled.webgpu) != 0) return false;
  if (!translucent) return true;
  const auto caps = surface.get_capabilities(gpu.adapter);
  for (const auto mode : caps.alpha_modes) {
    if (mode == gpu::CompositeAlphaMode::PreMultiplied || mode == gpu::CompositeAlphaMode::PostMultiplied ||
        mode == gpu::CompositeAlphaMode::Inherit) {
      return true;
    }
  }
  return false;
}
}  // namespace translucency

}  // namespace kivra::render
