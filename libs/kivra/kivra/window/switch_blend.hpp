#pragma once
// Switching a window's surface and renderer between blending in linear space and in sRGB space:
// the surface is configured again only when its format or view formats change, and the renderer
// then draws through the format's linear twin when it blends in sRGB.

#include <optional>

#include "kivra/gpu/surface.hpp"
#include "kivra/render/gpu.hpp"

namespace kivra::render {
class Renderer;
namespace surface_alpha {
class AlphaSurface;
}
}  // namespace kivra::render

namespace kivra::window {

// Reconfigures `surface` (configured as `config`) and `renderer` for `blend_srgb`, records it in
// `renderer_blend` and makes a new alpha surface when there is one. False when no configuration
// serves the mode or the surface refused it ("kivra: could not reconfigure a surface for a blend
// switch: {}" on standard error).
bool switch_blend(gpu::Surface& surface, const render::Gpu& gpu, gpu::SurfaceConfiguration& config,
                  render::Renderer& renderer, bool& renderer_blend,
                  std::optional<render::surface_alpha::AlphaSurface>* alpha, bool blend_srgb);

}  // namespace kivra::window
