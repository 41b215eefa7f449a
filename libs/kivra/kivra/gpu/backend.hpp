#pragma once
// Which backend serves a new GPU, whether it can serve a compositor's wanted features, and the
// one-line description of the chosen GPU that logs and tooling print. This build has one backend,
// Kivra's Vulkan backend, so every choice ends there; the rule still records what was asked for so
// that the description says truthfully why.

#include <optional>
#include <string>

#include "kivra/gpu/process_state.hpp"
#include "kivra/gpu/types.hpp"

namespace kivra::gpu {

enum class GpuBackend : std::uint8_t { Metal, Portable };

namespace vk {
class Device;
}

namespace backend {

// The application's explicit choice, none until App::gpu_backend records one with
// `set_app_choice` (one of Kivra's process-wide slots, in kivra/gpu/process_state.hpp).
std::optional<GpuBackend> app_choice();

// Whether a new GPU should use Kivra's own backend. KIVRA_GPU_BACKEND "vulkan" or "metal" (exact
// bytes) wins over the application's choice; `Portable` answers false, the default true. With no
// second backend built, a false answer still gets this backend: there is nothing to switch to.
bool wants_metal();

// True when a compositor's wanted features would make the default choice give way to another
// backend. None exists, so this records the shortfall, prints a once-notice and answers false.
bool gives_way(Features wanted);

// Whether `device` can serve a compositor wanting `wanted`.
bool serves(const vk::Device& device, Features wanted);

// "Kivra's Vulkan backend on {adapter} ({reason})".
std::string describe(const vk::Device& device);

// The features the last compositor asked for that this backend lacks; empty before any.
Features shortfall();

// Whether the queue is Kivra's own, which presents on the calling thread. Every queue of this
// build is.
bool native(const vk::Device& device);

// Names the choices for both values of KIVRA_GPU_BACKEND.
inline constexpr const char* ENV = "KIVRA_GPU_BACKEND";

}  // namespace backend
}  // namespace kivra::gpu
