#include "kivra/render/prewarm.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/thread.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer_state.hpp"

namespace kivra::render {

std::atomic<bool> prewarm_asked{false};

std::atomic<unsigned> prewarm_discarded{0};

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
  // A prewarm still inside the driver when the process tears down races the driver's own exit
  // work (seen as a double free and a deadlock with the leak check), so it is waited for.
  if (state_->thread.joinable()) state_->thread.join();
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
  std::shared_ptr<std::optional<Prewarmed>> result;
  {
    const std::lock_guard lock(state_->mutex);
    state_->stage = State::Stage::done;
    thread = std::move(state_->thread);
    result = std::move(state_->result);
  }
  // Waited for rather than detached: opening the GPU ends on its own within a moment, and a thread
  // left running inside the driver can meet the process's exit. The result is dropped here.
  if (thread.joinable()) thread.join();
}

unsigned Slot::started() const {
  const std::lock_guard lock(state_->mutex);
  return state_->started;
}

Slot& process_slot() {
  // Never destroyed: the end of the event loop discards it, which waits for a running prewarm.
  static Slot* slot = new Slot();
  return *slot;
}

std::optional<Prewarmed> take() { return process_slot().take(); }

namespace {

// A record of `kind` in the warm-up's cell `at`, each cell 16 pixels wide.
Instance cell(float kind, int at) {
  Instance record;
  record.rect = {1.0F + 16.0F * static_cast<float>(at), 1, 14, 14};
  record.radii = {4, 4, 4, 4};
  record.fill = {0.5F, 0.5F, 0.5F, 1.0F};
  record.params = {0, kind, kind == 1.0F ? 2.0F : 0.0F, 1.0F};
  if (kind == 2.0F) record.uv = {0, 0, 14, 14};
  if (kind == 4.0F) record.uv = {0.2F, 0.2F, 0.2F, 1.0F};
  return record;
}

}  // namespace

KindWarmUp::~KindWarmUp() {
  // The device reads the targets and the renderers' buffers until the frames are finished.
  if (gpu) (void)gpu->device.poll(true);
  for (auto& renderer : renderers) renderer->release();
}

std::unique_ptr<KindWarmUp> start_kind_warm_up(const SharedGpu& gpu, gpu::TextureFormat format) {
  if (!gpu) return nullptr;
  auto warm = std::make_unique<KindWarmUp>();
  warm->gpu = gpu;
  // One renderer and frame per kind, side by side: each makes its kind's pipeline in the
  // device's store (or finds it there) and submits its frame at once, so that the queue's thread
  // generates one kind's code while the others still compile (a frame of all five waited for
  // the last compile). A renderer made after finds them all in the store. Every other kind's
  // pipeline is left deferred in each of these renderers, and no record here draws with one.
  constexpr std::array<int, 5> kKinds{0, 1, 2, 4, 3};
  constexpr std::uint32_t kSide = 16;
  warm->renderers.resize(kKinds.size());
  warm->targets.resize(kKinds.size());
  base::for_each_index(kKinds.size(), kKinds.size(), "kivra-warm-up", [&](std::size_t i) {
    auto wanted = Renderer::shown_again_pipelines(format);
    for (auto& want : wanted) want.later = want.later || (want.kind >= 0 && want.kind != kKinds[i]);
    auto renderer = std::make_unique<Renderer>(gpu->device, format, wanted);
    auto target = std::make_unique<Offscreen>(Offscreen::with_format(gpu->device, kSide, kSide, format));
    const std::vector<Instance> records = {cell(static_cast<float>(kKinds[i]), 0)};
    PaintResources resources;
    renderer->prepare_surfaces(gpu->device, gpu->queue, {}, kSide, kSide);
    renderer->prepare(gpu->device, gpu->queue, resources, records, kSide, kSide);
    auto encoder = gpu->device.create_command_encoder("kind warm-up");
    renderer->draw(encoder, target->view, Vec4{0, 0, 0, 1});
    renderer->submit(gpu->queue, std::move(encoder));
    warm->renderers[i] = std::move(renderer);
    warm->targets[i] = std::move(target);
  });
  return warm;
}

namespace {

// A faded group with a rectangle (its texture's pipeline and the composite), then groups of the
// shapes a software rasteriser compiles a composite's code again for: each texture whose width
// or height is not a power of two (layer textures are whole multiples of 64 pixels). Without
// them the first layer of each such shape on screen (a scroll bar, a wide header) would wait for
// that compile. A rectangle outside them and those in them have their middles drawn by the
// pipeline that writes the fill alone, in either format.
std::vector<Instance> layer_groups() {
  std::vector<Instance> records;
  records.push_back(cell(0, 6));
  records.push_back(Instance::begin_layer({81, 1, 14, 14}, kNoClip, LayerStyle{0.5F, 0.0F, 0.0F, false}));
  records.push_back(cell(0, 5));
  records.push_back(end_layer());
  for (const Box& at : {Box{1, 17, 131, 31}, Box{140, 17, 154, 147}, Box{1, 33, 131, 163}}) {
    records.push_back(Instance::begin_layer({at[0], at[1], at[2] - at[0], at[3] - at[1]}, kNoClip,
                                            LayerStyle{0.5F, 0.0F, 0.0F, false}));
    Instance inside = cell(0, 0);
    inside.rect = {at[0], at[1], at[2] - at[0], at[3] - at[1]};
    records.push_back(inside);
    records.push_back(end_layer());
  }
  return records;
}
constexpr std::uint32_t kLayersWide = 160;
constexpr std::uint32_t kLayersHigh = 164;

}  // namespace

std::unique_ptr<KindWarmUp> start_layer_warm_up(const SharedGpu& gpu, gpu::TextureFormat format) {
  if (!gpu) return nullptr;
  auto warm = std::make_unique<KindWarmUp>();
  warm->gpu = gpu;
  // The layers' pipelines and the middles' come from the device's store, compiled here where
  // nobody has yet.
  auto& renderer = *warm->renderers.emplace_back(
      std::make_unique<Renderer>(gpu->device, format, Renderer::first_frame_pipelines(format)));
  renderer.set_solid_least(1);
  PaintResources resources;
  const auto& target = *warm->targets.emplace_back(
      std::make_unique<Offscreen>(Offscreen::with_format(gpu->device, kLayersWide, kLayersHigh, format)));
  renderer.prepare_surfaces(gpu->device, gpu->queue, {}, kLayersWide, kLayersHigh);
  renderer.prepare(gpu->device, gpu->queue, resources, layer_groups(), kLayersWide, kLayersHigh);
  auto encoder = gpu->device.create_command_encoder("layer warm-up");
  renderer.draw(encoder, target.view, Vec4{0, 0, 0, 1});
  renderer.submit(gpu->queue, std::move(encoder));
  return warm;
}

std::optional<Prewarmed> open_default() {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  const auto started = Clock::now();
  gpu_events::starting();
  auto instance = Gpu::instance_for();
  if (!instance) return std::nullopt;
  auto gpu = Gpu::try_new(*instance);
  if (!gpu) return std::nullopt;
  const auto opened = Clock::now();
  // A software rasteriser generates a pipeline's code at its first draw, on its queue's thread:
  // the kinds' warm-up frames of the sRGB twin that X11 windows prefer are submitted as each
  // kind's pipeline is made, and not waited for, so that the window takes the GPU and builds its
  // first frame meanwhile (waiting here kept a launch's window idle some 17 ms). Their submits
  // also send the uploads that clear the renderers' first textures, which would otherwise hold
  // the device.
  auto warm = start_kind_warm_up(*gpu, gpu::TextureFormat::Bgra8UnormSrgb);
  const auto warmed = Clock::now();
  // The window's renderer finds the twin's kind pipelines in the store.
  auto renderer = std::make_unique<Renderer>((*gpu)->device, gpu::TextureFormat::Bgra8Unorm,
                                             Renderer::shown_again_pipelines(gpu::TextureFormat::Bgra8UnormSrgb));
  // The pipelines of every kind stay deferred, compiled in the background from the window's first
  // frame on: the window that takes the prewarm waits for it, and their compiles (the dearest)
  // kept its first frame waiting some 16 ms when measured. So do the layers' pipelines and their
  // first draws, which the window starts once its first frame is submitted: a window's first
  // frame seldom draws a layer, and their code took half the warm-up (some 200 ms with the
  // driver's shader cache empty), all on the one queue thread the first frame waits for.
  BASE_DEBUG("kivra::render::prewarm", "GPU prewarmed", {"gpu_ms", ms(opened - started)},
             {"warm_up_ms", ms(warmed - opened)}, {"renderer_ms", ms(Clock::now() - warmed)});
  (*gpu)->device.save_pipeline_cache();
  return Prewarmed{std::move(*gpu), std::move(renderer), std::move(warm)};
}

}  // namespace prewarm

void prewarm_gpu() {
  prewarm_asked.store(true, std::memory_order_relaxed);
  prewarm::process_slot().start(&prewarm::open_default);
}

bool prewarm_requested() { return prewarm_asked.load(std::memory_order_relaxed); }

void discard_prewarm() {
  prewarm_discarded.fetch_add(1, std::memory_order_relaxed);
  prewarm::process_slot().discard();
}

unsigned prewarm_discards() { return prewarm_discarded.load(std::memory_order_relaxed); }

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

bool serves_best(const Gpu& gpu, gpu::Surface& surface, gpu::Features wanted) {
  if (serves(gpu, surface, wanted, true)) return true;
  return serves(gpu, surface, wanted, false) && prefer(gpu.instance, surface, gpu.adapter).state == gpu.adapter.state;
}
}  // namespace translucency

}  // namespace kivra::render
