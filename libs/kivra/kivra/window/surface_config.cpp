#include "kivra/window/surface_config.hpp"

#include <algorithm>
#include <string>

namespace kivra::window {

namespace {
template <class T>
bool contains(const std::vector<T>& list, T value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}
}  // namespace

std::optional<ChosenSurfaceConfig> surface_config(gpu::Surface& surface, const gpu::Adapter& adapter,
                                                  std::uint32_t width, std::uint32_t height, bool linear_target) {
  auto config = surface.get_default_config(adapter, std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1));
  if (!config) return std::nullopt;
  const auto caps = surface.get_capabilities(adapter);

  auto srgb = std::find_if(caps.formats.begin(), caps.formats.end(), gpu::is_srgb);
  gpu::TextureFormat format = srgb != caps.formats.end() ? *srgb : config->format;
  config->view_formats.clear();
  if (linear_target) {
    const auto twin = gpu::remove_srgb_suffix(format);
    if (contains(caps.formats, twin)) {
      format = twin;
    } else if (twin != format) {
      // The surface stays sRGB and the renderer draws through a plain view of it.
      config->view_formats.push_back(twin);
    }
  }
  config->format = format;
  // Copies out (backdrops) and in (the retained picture of the frame), where the surface allows them.
  config->usage = config->usage | (caps.usages & (gpu::usage::COPY_SRC | gpu::usage::COPY_DST));
  config->present_mode = gpu::PresentMode::AutoVsync;
  config->desired_maximum_frame_latency = 2;
  config->width = std::max<std::uint32_t>(width, 1);
  config->height = std::max<std::uint32_t>(height, 1);

  std::optional<gpu::CompositeAlphaMode> preferred;
  for (auto mode : {gpu::CompositeAlphaMode::PreMultiplied, gpu::CompositeAlphaMode::PostMultiplied,
                    gpu::CompositeAlphaMode::Inherit}) {
    if (contains(caps.alpha_modes, mode)) {
      preferred = mode;
      break;
    }
  }
  return ChosenSurfaceConfig{std::move(*config), preferred};
}

std::expected<void, ConfigureError> configure(gpu::Surface& surface, gpu::Device& device,
                                              const gpu::SurfaceConfiguration& config) {
  device.push_error_scope(gpu::ErrorFilter::Validation);
  device.push_error_scope(gpu::ErrorFilter::Internal);
  surface.configure(device, config);
  auto internal = device.pop_error_scope();
  auto validation = device.pop_error_scope();
  if (!internal && !validation) return {};
  std::string text = internal ? internal->text : validation->text;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      line += ": ";
    } else {
      line += c;
    }
  }
  line += " (" + std::to_string(config.width) + "x" + std::to_string(config.height) + ", " +
          std::string(gpu::name(config.format)) + ", " + std::string(gpu::name(config.present_mode)) + ", " +
          std::string(gpu::name(config.alpha_mode)) + ")";
  return std::unexpected(ConfigureError(ConfigureErrorKind::rejected, std::move(line)));
}

}  // namespace kivra::window
