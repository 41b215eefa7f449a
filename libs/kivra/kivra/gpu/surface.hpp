#pragma once
// The GPU API's surfaces in the WebGPU model, as far as a window configures one: the
// configuration, the surface's capabilities and the device's error scopes. These three classes are
// the seams the window layer is written against; the Vulkan backend implements them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/gpu/types.hpp"

namespace kivra::gpu {

struct SurfaceConfiguration {
  std::uint32_t usage = usage::RENDER_ATTACHMENT;
  TextureFormat format = TextureFormat::Bgra8Unorm;
  ColorSpace color_space = ColorSpace::Srgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PresentMode present_mode = PresentMode::Fifo;
  std::uint32_t desired_maximum_frame_latency = 2;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Auto;
  std::vector<TextureFormat> view_formats;
  friend bool operator==(const SurfaceConfiguration&, const SurfaceConfiguration&) = default;
};

struct SurfaceCapabilities {
  std::vector<TextureFormat> formats;
  std::vector<PresentMode> present_modes;
  std::vector<CompositeAlphaMode> alpha_modes;
  std::uint32_t usages = usage::RENDER_ATTACHMENT;
};

class Adapter {
 public:
  virtual ~Adapter() = default;
};

enum class ErrorFilter : std::uint8_t { Validation, Internal };

struct GpuError {
  std::string text;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual void push_error_scope(ErrorFilter filter) = 0;
  // The error the innermost scope caught, if any.
  virtual std::optional<GpuError> pop_error_scope() = 0;
};

// Hears of every texture a window surface hands out and of its present: the present-time log's
// side. Called on the thread that acquires or presents.
class PresentObserver {
 public:
  virtual ~PresentObserver() = default;
  // A texture was handed out; the answer is its id.
  virtual std::uint64_t handed_out() = 0;
  // Texture `id` was handed to the window system at `seconds` on the monotonic clock; 0 when it
  // never was.
  virtual void presented(std::uint64_t id, double seconds) = 0;
};

// Seconds on the monotonic clock, as present observers are told them.
double monotonic_seconds();

class Surface {
 public:
  virtual ~Surface() = default;
  // None when the adapter cannot present to the surface.
  virtual std::optional<SurfaceConfiguration> get_default_config(const Adapter& adapter, std::uint32_t width,
                                                                  std::uint32_t height) = 0;
  virtual SurfaceCapabilities get_capabilities(const Adapter& adapter) = 0;
  virtual void configure(Device& device, const SurfaceConfiguration& config) = 0;
};

}  // namespace kivra::gpu
