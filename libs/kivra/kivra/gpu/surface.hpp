#pragma once
// The GPU API's surfaces in the WebGPU model, as far as a window configures one: formats, present
// and alpha modes, the configuration, the surface's capabilities and the device's error scopes.
// The names are the WebGPU enumerant names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivra::gpu {

enum class TextureFormat : std::uint8_t {
  Bgra8Unorm,
  Bgra8UnormSrgb,
  Rgba8Unorm,
  Rgba8UnormSrgb,
  Rgba16Float,
  Rgb10a2Unorm,
  Astc4x4Unorm,
  Astc4x4UnormSrgb,
};

enum class PresentMode : std::uint8_t { AutoVsync, AutoNoVsync, Fifo, FifoRelaxed, Immediate, Mailbox };
enum class CompositeAlphaMode : std::uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };
enum class ColorSpace : std::uint8_t { Srgb, DisplayP3 };

namespace usage {
inline constexpr std::uint32_t COPY_SRC = 1;
inline constexpr std::uint32_t COPY_DST = 2;
inline constexpr std::uint32_t TEXTURE_BINDING = 4;
inline constexpr std::uint32_t STORAGE_BINDING = 8;
inline constexpr std::uint32_t RENDER_ATTACHMENT = 16;
}  // namespace usage

std::string_view name(TextureFormat format);
std::string_view name(PresentMode mode);
std::string_view name(CompositeAlphaMode mode);

// The format without its sRGB encoding (the plain channel for ASTC); itself when it has none.
TextureFormat remove_srgb_suffix(TextureFormat format);
// Whether the format has a plain twin, that is, it is sRGB-encoded.
bool is_srgb(TextureFormat format);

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
