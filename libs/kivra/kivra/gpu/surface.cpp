#include "kivra/gpu/surface.hpp"

namespace kivra::gpu {

std::string_view name(TextureFormat format) {
  switch (format) {
    case TextureFormat::Bgra8Unorm: return "Bgra8Unorm";
    case TextureFormat::Bgra8UnormSrgb: return "Bgra8UnormSrgb";
    case TextureFormat::Rgba8Unorm: return "Rgba8Unorm";
    case TextureFormat::Rgba8UnormSrgb: return "Rgba8UnormSrgb";
    case TextureFormat::Rgba16Float: return "Rgba16Float";
    case TextureFormat::Rgb10a2Unorm: return "Rgb10a2Unorm";
    case TextureFormat::Astc4x4Unorm: return "Astc { block: B4x4, channel: Unorm }";
    case TextureFormat::Astc4x4UnormSrgb: return "Astc { block: B4x4, channel: UnormSrgb }";
  }
  return "unknown";
}

std::string_view name(PresentMode mode) {
  switch (mode) {
    case PresentMode::AutoVsync: return "AutoVsync";
    case PresentMode::AutoNoVsync: return "AutoNoVsync";
    case PresentMode::Fifo: return "Fifo";
    case PresentMode::FifoRelaxed: return "FifoRelaxed";
    case PresentMode::Immediate: return "Immediate";
    case PresentMode::Mailbox: return "Mailbox";
  }
  return "unknown";
}

std::string_view name(CompositeAlphaMode mode) {
  switch (mode) {
    case CompositeAlphaMode::Auto: return "Auto";
    case CompositeAlphaMode::Opaque: return "Opaque";
    case CompositeAlphaMode::PreMultiplied: return "PreMultiplied";
    case CompositeAlphaMode::PostMultiplied: return "PostMultiplied";
    case CompositeAlphaMode::Inherit: return "Inherit";
  }
  return "unknown";
}

TextureFormat remove_srgb_suffix(TextureFormat format) {
  switch (format) {
    case TextureFormat::Bgra8UnormSrgb: return TextureFormat::Bgra8Unorm;
    case TextureFormat::Rgba8UnormSrgb: return TextureFormat::Rgba8Unorm;
    case TextureFormat::Astc4x4UnormSrgb: return TextureFormat::Astc4x4Unorm;
    default: return format;
  }
}

bool is_srgb(TextureFormat format) { return remove_srgb_suffix(format) != format; }

}  // namespace kivra::gpu
