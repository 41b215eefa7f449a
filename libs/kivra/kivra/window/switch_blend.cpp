#include "kivra/window/switch_blend.hpp"

#include <cstdio>

#include "kivra/render/renderer.hpp"
#include "kivra/render/surface_alpha.hpp"
#include "kivra/window/surface_config.hpp"

namespace kivra::window {

bool switch_blend(gpu::Surface& surface, const render::Gpu& gpu, gpu::SurfaceConfiguration& config,
                  render::Renderer& renderer, bool& renderer_blend,
                  std::optional<render::surface_alpha::AlphaSurface>* alpha, bool blend_srgb) {
  gpu::vk::Device device = gpu.device;
  auto chosen = surface_config(surface, gpu.adapter, config.width, config.height, blend_srgb);
  if (!chosen) return false;
  if (chosen->config.format != config.format || chosen->config.view_formats != config.view_formats) {
    config.format = chosen->config.format;
    config.view_formats = chosen->config.view_formats;
    if (auto configured = configure(surface, device, config); !configured) {
      std::fprintf(stderr, "kivra: could not reconfigure a surface for a blend switch: %s\n",
                   configured.error().message().c_str());
      std::fflush(stderr);
      return false;
    }
  }
  const gpu::TextureFormat target = blend_srgb ? gpu::remove_srgb_suffix(config.format) : config.format;
  renderer.set_format(device, target);
  renderer_blend = blend_srgb;
  if (alpha != nullptr && alpha->has_value()) alpha->emplace(device, target, config.width, config.height);
  return true;
}

}  // namespace kivra::window
