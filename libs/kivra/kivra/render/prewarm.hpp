#pragma once
// The GPU prewarm: a background thread, started as early as the process can, opens the GPU and
// builds a first renderer, which the first window then takes over. The slot never returns to
// empty, so the prewarm runs at most once per process.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kivra/gpu/surface.hpp"
#include "kivra/gpu/types.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"

namespace kivra::render {

// Starts the prewarm thread "kivra-gpu-prewarm" once; later calls do nothing. Returns at once.
void prewarm_gpu();
// Whether prewarm_gpu has been called in this process.
bool prewarm_requested();
// Drops what the prewarm made, when nothing took it over: a run without windows, or the end of
// the event loop. A running thread is waited for, so none is left inside the driver at exit.
void discard_prewarm();
// How many times the prewarm result was dropped in this process.
unsigned prewarm_discards();

namespace prewarm {

// Warm-up frames on their way through the device: the renderers that drew them and their
// targets, kept until the device has finished with them.
struct KindWarmUp {
  SharedGpu gpu;
  std::vector<std::unique_ptr<Renderer>> renderers;
  std::vector<std::unique_ptr<Offscreen>> targets;
  ~KindWarmUp();
};

// The prewarmed GPU and a renderer for Bgra8Unorm, with the warm-up frame of its sRGB twin's
// kinds still on its way through the device: the window that takes them builds its first frame
// while the driver generates that frame's code.
struct Prewarmed {
  SharedGpu gpu;
  std::unique_ptr<Renderer> renderer;
  std::unique_ptr<KindWarmUp> warm_up;
};

using Body = std::function<std::optional<Prewarmed>()>;

// One prewarm: not started, started (its thread running), then done with for good.
class Slot {
 public:
  Slot();
  ~Slot();
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Starts `body` on the thread "kivra-gpu-prewarm" when nothing was started yet.
  void start(Body body);
  // The prewarm's result, waiting for its thread; none when it was never started, already taken
  // or discarded, produced nothing or threw.
  std::optional<Prewarmed> take();
  // Waits for a running thread and drops its result.
  void discard();
  // Threads this slot started (0 or 1).
  unsigned started() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The process's slot, used by prewarm_gpu, take and discard_prewarm.
Slot& process_slot();
// The process slot's result.
std::optional<Prewarmed> take();
// What the prewarm thread runs: opens the GPU with no surface, builds the renderer for Bgra8Unorm
// and its sRGB twin, and submits the sRGB twin's kind warm-up without waiting for it.
std::optional<Prewarmed> open_default();

// Submits a small frame in `format` for each kind a window's first frame draws with a pipeline of
// its own, each on a renderer of its own made side by side (each kind's pipeline is made in the
// device's store, or found there), each frame as soon as its pipeline is made, and returns
// without waiting for the device: a software rasteriser generates each pipeline's code at its
// first draw, on its queue's thread, which then works while the other kinds compile and the
// caller builds its frame. A renderer made with `Renderer::shown_again_pipelines(format)` after it
// finds those pipelines in the store. None without a GPU.
std::unique_ptr<KindWarmUp> start_kind_warm_up(const SharedGpu& gpu, gpu::TextureFormat format);
// The same for the layers: their pipelines (the layers' format's and the composite, compiled here
// when nobody has yet) and groups of the texture shapes whose composites a software rasteriser
// compiles apart, on a renderer of its own, without waiting. Started once a window's first frame
// is submitted, so that its code is generated behind that frame on the queue's thread.
std::unique_ptr<KindWarmUp> start_layer_warm_up(const SharedGpu& gpu, gpu::TextureFormat format);

}  // namespace prewarm

namespace warmup {
// Releases every GPU object of the renderer, then the GPU itself (a hidden window's GPU is parked
// when nothing else shares it).
void park_gpu(SharedGpu gpu, std::unique_ptr<Renderer> renderer);
}  // namespace warmup

namespace translucency {
// Whether `gpu` can serve the window's surface with these features and, when asked, translucency
// (the surface offers a premultiplied, post-multiplied or inherited alpha mode).
bool serves(const Gpu& gpu, gpu::Surface& surface, gpu::Features wanted, bool translucent);
// Whether `gpu` serves a surface that would like translucency as well as any adapter could: with
// translucency, or without it where no other adapter offers it (a desktop without a compositing
// manager, whose windows are cut to what they draw instead).
bool serves_best(const Gpu& gpu, gpu::Surface& surface, gpu::Features wanted);
}  // namespace translucency

}  // namespace kivra::render
