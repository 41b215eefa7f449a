#include "kivra/gpu/types.hpp"

#include <algorithm>
#include <bit>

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
    case TextureFormat::R8Unorm: return "R8Unorm";
    case TextureFormat::Rg8Unorm: return "Rg8Unorm";
    case TextureFormat::R32Float: return "R32Float";
    case TextureFormat::Rgba32Float: return "Rgba32Float";
    case TextureFormat::Rgba8Uint: return "Rgba8Uint";
    case TextureFormat::Depth32Float: return "Depth32Float";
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

std::string_view name(ColorSpace space) {
  switch (space) {
    case ColorSpace::Srgb: return "Srgb";
    case ColorSpace::DisplayP3: return "DisplayP3";
    case ColorSpace::ExtendedSrgbLinear: return "ExtendedSrgbLinear";
  }
  return "unknown";
}

std::string_view name(DeviceType type) {
  switch (type) {
    case DeviceType::IntegratedGpu: return "IntegratedGpu";
    case DeviceType::DiscreteGpu: return "DiscreteGpu";
    case DeviceType::VirtualGpu: return "VirtualGpu";
    case DeviceType::Cpu: return "Cpu";
    case DeviceType::Other: break;
  }
  return "Other";
}

std::optional<BlockInfo> block_info(TextureFormat format) {
  switch (format) {
    case TextureFormat::R8Unorm: return BlockInfo{1, 1, 1};
    case TextureFormat::Rg8Unorm: return BlockInfo{2, 1, 1};
    case TextureFormat::Rgba16Float: return BlockInfo{8, 1, 1};
    case TextureFormat::Rgba32Float: return BlockInfo{16, 1, 1};
    case TextureFormat::Astc4x4Unorm:
    case TextureFormat::Astc4x4UnormSrgb: return BlockInfo{16, 4, 4};
    case TextureFormat::Depth32Float: return std::nullopt;
    default: return BlockInfo{4, 1, 1};
  }
}

std::uint32_t max_mip_level_count(TextureDimension dimension, Extent3d size) {
  std::uint32_t longest = std::max<std::uint32_t>(size.width, 1);
  if (dimension != TextureDimension::D1) longest = std::max(longest, size.height);
  if (dimension == TextureDimension::D3) longest = std::max(longest, size.depth_or_array_layers);
  return static_cast<std::uint32_t>(std::bit_width(longest));
}

std::uint32_t byte_size(VertexFormat format) {
  switch (format) {
    case VertexFormat::Uint8x4:
    case VertexFormat::Unorm8x4:
    case VertexFormat::Float16x2:
    case VertexFormat::Float32:
    case VertexFormat::Uint32:
    case VertexFormat::Sint32: return 4;
    case VertexFormat::Float16x4:
    case VertexFormat::Float32x2:
    case VertexFormat::Uint32x2:
    case VertexFormat::Float64: return 8;
    case VertexFormat::Float32x3:
    case VertexFormat::Uint32x3: return 12;
    case VertexFormat::Float32x4:
    case VertexFormat::Uint32x4:
    case VertexFormat::Sint32x4: return 16;
  }
  return 0;
}

namespace {
// The WebGPU word's flag names by bit; bits without a name print as their number.
constexpr std::string_view WEBGPU_FEATURE_NAMES[] = {
    "DEPTH_CLIP_CONTROL", "DEPTH32FLOAT_STENCIL8", "TEXTURE_COMPRESSION_BC", "TEXTURE_COMPRESSION_BC_SLICED_3D",
    "TEXTURE_COMPRESSION_ETC2", "TEXTURE_COMPRESSION_ASTC", "TEXTURE_COMPRESSION_ASTC_SLICED_3D", "TIMESTAMP_QUERY",
    "INDIRECT_FIRST_INSTANCE", "SHADER_F16", "RG11B10UFLOAT_RENDERABLE", "BGRA8UNORM_STORAGE", "FLOAT32_FILTERABLE",
    "FLOAT32_BLENDABLE", "CLIP_DISTANCES", "DUAL_SOURCE_BLENDING", "IMMEDIATES",
};
}  // namespace

std::string describe(Features features) {
  std::string out;
  auto add = [&](std::string_view flag) {
    if (!out.empty()) out += " | ";
    out += flag;
  };
  for (int bit = 0; bit < 64; ++bit) {
    if ((features.webgpu >> bit & 1) == 0) continue;
    if (bit < static_cast<int>(std::size(WEBGPU_FEATURE_NAMES))) {
      add(WEBGPU_FEATURE_NAMES[bit]);
    } else {
      add("WEBGPU_BIT_" + std::to_string(bit));
    }
  }
  for (int bit = 0; bit < 64; ++bit) {
    if ((features.native >> bit & 1) != 0) add("NATIVE_BIT_" + std::to_string(bit));
  }
  return out.empty() ? std::string("(none)") : out;
}

}  // namespace kivra::gpu
