#pragma once
// How an overlay's GPU surface is configured: its first sRGB format at the layout's pixel size,
// a translucent alpha mode where the surface offers one (else opaque, said once on standard
// error), the renderer's target format, a straight-alpha conversion for a surface that takes
// only post-multiplied alpha, and the description of the GPU it draws with.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "kivra/gpu/surface.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/surface_alpha.hpp"

namespace kivra::render {
class Renderer;
}

namespace kivra::overlay {

struct OverlaySurface {
  gpu::SurfaceConfiguration config;
  gpu::TextureFormat target = gpu::TextureFormat::Bgra8Unorm;  // what the renderer draws to
  std::optional<render::surface_alpha::AlphaSurface> alpha;
  std::string description;  // "{backend} on {adapter} ({type}), {alpha mode}, {format}"
};

// The configured surface; the text of the refusal ("the platform could not create its window or
// surface" when no configuration serves it).
std::expected<OverlaySurface, std::string> configure_surface(gpu::Surface& surface, const render::Gpu& gpu,
                                                             const std::string& name, std::uint32_t width,
                                                             std::uint32_t height, bool blend_srgb);

// The renderer a backend's windows share, kept in `renderer`: made on `gpu` in `target`, the
// drawing window's format, when a window first draws through it.
render::Renderer& shared_renderer(std::unique_ptr<render::Renderer>& renderer, const render::Gpu& gpu,
                                  gpu::TextureFormat target);

}  // namespace kivra::overlay
