#pragma once
// The GPU a window draws with: instance, adapter, device and queue, chosen by the environment and
// the window's wishes, shared by counted handle between the renderers and surfaces that use it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/module_error.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra/gpu/surface.hpp"
#include "kivra/gpu/types.hpp"
#include "kivra/gpu/vk/device.hpp"

namespace kivra::render {

enum class GpuErrorKind : std::uint8_t { no_adapter, no_device };
using GpuError = base::ModuleError<GpuErrorKind>;

struct Gpu;
using SharedGpu = std::shared_ptr<const Gpu>;
class PipelineStore;

struct Gpu {
  gpu::vk::Instance instance;
  gpu::vk::Adapter adapter;
  gpu::vk::Device device;
  gpu::vk::Queue queue;
  // The pipelines the device's renderers share, kept while the GPU lives: a window shown again,
  // or an overlay's first show, finds those compiled before.
  std::shared_ptr<PipelineStore> pipelines{};

  // The process's one GPU instance, opened on first use; an error without a Vulkan driver. It also
  // lets the upload belt write buffers directly through Kivra's backend.
  static std::expected<gpu::vk::Instance, gpu::vk::InstanceError> instance_for(gpu::Features wanted = {});
  // Lets go of the process's instance: it ends, unloading the driver, once nothing made from it
  // is left; the next instance_for opens a new one.
  static void release_instance();

  // Chooses the adapter (KIVRA_GPU_ADAPTER, KIVRA_GPU_POWER, else lowest power; a translucent
  // wish prefers an adapter whose surface offers translucency) and opens its device.
  static std::expected<SharedGpu, GpuError> try_for(const gpu::vk::Instance& instance, gpu::Surface* surface,
                                                    gpu::Features wanted, bool translucent);
  static std::expected<SharedGpu, GpuError> try_new(const gpu::vk::Instance& instance,
                                                    gpu::Surface* surface = nullptr) {
    return try_for(instance, surface, {}, false);
  }
};

// The file that keeps the driver's compiled pipelines between runs of this program:
// "vulkan-pipelines" in KIVRA_PIPELINE_CACHE_DIR when it is set, else in the program's folder of
// the user's cache ("$XDG_CACHE_HOME/<program>", else "~/.cache/<program>"); none without either.
std::optional<std::filesystem::path> pipeline_cache_file();

// The GPU that the windows and overlays of this thread's event loop share, held weakly: it lives
// while one of them holds it. One device serves them all, since a second would compile every
// pipeline again and keep a second copy of the driver's state.
std::weak_ptr<const Gpu>& shared_gpu();

namespace translucency {
// The adapter for a surface that must composite with transparency: `current` when the surface
// offers a premultiplied, post-multiplied or inherited alpha mode on it; else, among the adapters
// that support the surface with such a mode (and match KIVRA_GPU_ADAPTER when it is set), the
// first by device type (integrated, discrete, virtual, other, CPU); else `current`.
gpu::vk::Adapter prefer(const gpu::vk::Instance& instance, gpu::Surface& surface, const gpu::vk::Adapter& current);
}  // namespace translucency

namespace pick {
// Why the adapter was chosen; the choice line prints the text.
enum class Reason : std::uint8_t { adapter_variable = 0, power_variable = 1, lowest_power = 4 };
std::string_view text(Reason reason);

// The choice line, printed once per process under KIVRA_GPU_LOG (anything but "0"), or when
// KIVRA_GPU_ADAPTER was set and more than one adapter was listed.
void log_choice(const gpu::AdapterInfo& info, Reason reason, bool adapter_variable_set, std::size_t enumerated);
// Lets tests see the line again.
void reset_log_for_tests();
}  // namespace pick

// When GPU start-up work begins and when the first frame after it was presented.
namespace gpu_events {
inline constexpr int STARTING = 0;
inline constexpr int PRESENTED = 1;
// The hook hears both; `set_hook` (kivra/gpu/process_state.hpp) sets it at most once, and later
// calls do nothing.
void starting();
void presented();
}  // namespace gpu_events

}  // namespace kivra::render
