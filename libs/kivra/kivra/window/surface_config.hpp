#pragma once
// How a window's GPU surface is configured: the format, present mode, alpha mode and frame
// latency chosen for a surface and a size, and the configuring itself with its rejection as one
// readable line.

#include <cstdint>
#include <expected>
#include <optional>

#include "base/module_error.hpp"
#include "kivra/gpu/surface.hpp"

namespace kivra::window {

struct ChosenSurfaceConfig {
  gpu::SurfaceConfiguration config;
  // PreMultiplied, else PostMultiplied, else Inherit, as the surface supports them; the caller
  // decides whether to use it.
  std::optional<gpu::CompositeAlphaMode> preferred_alpha;
};

// None when the surface offers no default configuration for the adapter. `linear_target`: the
// renderer wants a format without sRGB encoding.
std::optional<ChosenSurfaceConfig> surface_config(gpu::Surface& surface, const gpu::Adapter& adapter,
                                                  std::uint32_t width, std::uint32_t height, bool linear_target);

enum class ConfigureErrorKind : std::uint8_t { rejected };
using ConfigureError = base::ModuleError<ConfigureErrorKind>;

// Configures the surface; a rejection is the error's text on one line followed by the size,
// format, present mode and alpha mode.
std::expected<void, ConfigureError> configure(gpu::Surface& surface, gpu::Device& device,
                                              const gpu::SurfaceConfiguration& config);

}  // namespace kivra::window
