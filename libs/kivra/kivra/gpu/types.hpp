#pragma once
// The GPU API's plain values in the WebGPU model: formats, usages, features, limits, adapter
// information and the descriptors that create objects. The names are the WebGPU names; nothing
// here depends on the backend.

#include <array>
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
  R8Unorm,
  Rg8Unorm,
  R32Float,
  Rgba32Float,
  Rgba8Uint,
  Depth32Float,
};

enum class PresentMode : std::uint8_t { AutoVsync, AutoNoVsync, Fifo, FifoRelaxed, Immediate, Mailbox };
enum class CompositeAlphaMode : std::uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };
enum class ColorSpace : std::uint8_t { Srgb, DisplayP3, ExtendedSrgbLinear };

// Texture usages.
namespace usage {
inline constexpr std::uint32_t COPY_SRC = 1;
inline constexpr std::uint32_t COPY_DST = 2;
inline constexpr std::uint32_t TEXTURE_BINDING = 4;
inline constexpr std::uint32_t STORAGE_BINDING = 8;
inline constexpr std::uint32_t RENDER_ATTACHMENT = 16;
}  // namespace usage

namespace buffer_usage {
inline constexpr std::uint32_t MAP_READ = 1;
inline constexpr std::uint32_t MAP_WRITE = 2;
inline constexpr std::uint32_t COPY_SRC = 4;
inline constexpr std::uint32_t COPY_DST = 8;
inline constexpr std::uint32_t INDEX = 16;
inline constexpr std::uint32_t VERTEX = 32;
inline constexpr std::uint32_t UNIFORM = 64;
inline constexpr std::uint32_t STORAGE = 128;
inline constexpr std::uint32_t INDIRECT = 256;
inline constexpr std::uint32_t QUERY_RESOLVE = 512;
}  // namespace buffer_usage

namespace stage {
inline constexpr std::uint32_t VERTEX = 1;
inline constexpr std::uint32_t FRAGMENT = 2;
inline constexpr std::uint32_t COMPUTE = 4;
}  // namespace stage

std::string_view name(TextureFormat format);
std::string_view name(PresentMode mode);
std::string_view name(CompositeAlphaMode mode);
std::string_view name(ColorSpace space);

// The format without its sRGB encoding (the plain channel for ASTC); itself when it has none.
TextureFormat remove_srgb_suffix(TextureFormat format);
// Whether the format has a plain twin, that is, it is sRGB-encoded.
bool is_srgb(TextureFormat format);
// Bytes of one texel block (one texel for the uncompressed formats), and the block's size.
struct BlockInfo {
  std::uint32_t bytes = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};
// None for formats without a single copy footprint (depth).
std::optional<BlockInfo> block_info(TextureFormat format);

// The GPU API's feature set: a native word and a WebGPU word.
struct Features {
  std::uint64_t native = 0;
  std::uint64_t webgpu = 0;
  bool empty() const { return native == 0 && webgpu == 0; }
  friend bool operator==(const Features&, const Features&) = default;
};
namespace feature {
inline constexpr std::uint64_t TIMESTAMP_QUERY = std::uint64_t{1} << 7;
inline constexpr std::uint64_t IMMEDIATES = std::uint64_t{1} << 16;
}  // namespace feature
// The flag names joined with " | ", as notices and descriptions print a feature set.
std::string describe(Features features);

struct Limits {
  std::uint32_t max_texture_dimension_1d = 0;
  std::uint32_t max_texture_dimension_2d = 0;
  std::uint32_t max_texture_dimension_3d = 0;
  std::uint32_t max_texture_array_layers = 0;
  std::uint32_t max_bind_groups = 0;
  std::uint32_t max_bind_groups_plus_vertex_buffers = 0;
  std::uint32_t max_bindings_per_bind_group = 0;
  std::uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 0;
  std::uint32_t max_dynamic_storage_buffers_per_pipeline_layout = 0;
  std::uint32_t max_sampled_textures_per_shader_stage = 0;
  std::uint32_t max_samplers_per_shader_stage = 0;
  std::uint32_t max_storage_buffers_per_shader_stage = 0;
  std::uint32_t max_storage_textures_per_shader_stage = 0;
  std::uint32_t max_uniform_buffers_per_shader_stage = 0;
  std::uint32_t max_uniform_buffer_binding_size = 0;
  std::uint32_t max_storage_buffer_binding_size = 0;
  std::uint32_t max_vertex_buffers = 0;
  std::uint64_t max_buffer_size = 0;
  std::uint32_t max_vertex_attributes = 0;
  std::uint32_t max_vertex_buffer_array_stride = 0;
  std::uint32_t max_inter_stage_shader_variables = 0;
  std::uint32_t min_uniform_buffer_offset_alignment = 0;
  std::uint32_t min_storage_buffer_offset_alignment = 0;
  std::uint32_t max_color_attachments = 0;
  std::uint32_t max_color_attachment_bytes_per_sample = 0;
  std::uint32_t max_compute_workgroup_storage_size = 0;
  std::uint32_t max_compute_invocations_per_workgroup = 0;
  std::uint32_t max_compute_workgroup_size_x = 0;
  std::uint32_t max_compute_workgroup_size_y = 0;
  std::uint32_t max_compute_workgroup_size_z = 0;
  std::uint32_t max_compute_workgroups_per_dimension = 0;
  std::uint32_t max_immediate_size = 0;
  std::uint32_t max_non_sampler_bindings = 0;
  std::uint32_t max_buffers_per_shader_stage = 0;
};

enum class DeviceType : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };

// The type's name as the GPU log lines and descriptions print it: "Cpu", "DiscreteGpu", ….
std::string_view name(DeviceType type);

struct AdapterInfo {
  std::string name;
  std::string driver;
  std::string backend;
  DeviceType device_type = DeviceType::Other;
  std::uint32_t subgroup_min_size = 4;
  std::uint32_t subgroup_max_size = 128;
};

enum class PowerPreference : std::uint8_t { None, LowPower, HighPerformance };

struct Extent3d {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t depth_or_array_layers = 1;
};
struct Origin3d {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;
};

struct BufferDescriptor {
  std::string label;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
  bool mapped_at_creation = false;
};

enum class TextureDimension : std::uint8_t { D1, D2, D3 };
enum class ViewDimension : std::uint8_t { D1, D2, D2Array, Cube, CubeArray, D3 };

// Levels of the full mip chain, down to one texel on the longest side that the dimension
// shrinks (array layers never shrink); a texture can have no more. Zero sides count as 1.
std::uint32_t max_mip_level_count(TextureDimension dimension, Extent3d size);

struct TextureDescriptor {
  std::string label;
  Extent3d size;
  std::uint32_t mip_level_count = 1;
  std::uint32_t sample_count = 1;
  TextureDimension dimension = TextureDimension::D2;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t usage = 0;
  std::vector<TextureFormat> view_formats;
};

struct TextureViewDescriptor {
  std::string label;
  std::optional<TextureFormat> format;
  std::optional<ViewDimension> dimension;
  std::uint32_t base_mip_level = 0;
  std::optional<std::uint32_t> mip_level_count;
  std::uint32_t base_array_layer = 0;
  std::optional<std::uint32_t> array_layer_count;
};

enum class AddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat, ClampToBorder };
enum class FilterMode : std::uint8_t { Nearest, Linear };

struct SamplerDescriptor {
  std::string label;
  AddressMode address_mode_u = AddressMode::ClampToEdge;
  AddressMode address_mode_v = AddressMode::ClampToEdge;
  AddressMode address_mode_w = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
  FilterMode mipmap_filter = FilterMode::Nearest;
  float lod_min_clamp = 0.0f;
  float lod_max_clamp = 32.0f;
  std::uint16_t anisotropy_clamp = 1;
};

enum class BindingKind : std::uint8_t {
  UniformBuffer,
  StorageBuffer,
  ReadOnlyStorageBuffer,
  SampledTexture,
  StorageTexture,
  Sampler,
  AccelerationStructure,
  ExternalTexture,
};

struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  std::uint32_t visibility = 0;  // stage:: bits
  BindingKind kind = BindingKind::UniformBuffer;
  bool has_dynamic_offset = false;
  // More than one asks for a binding array.
  std::optional<std::uint32_t> count;
  friend bool operator==(const BindGroupLayoutEntry&, const BindGroupLayoutEntry&) = default;
};

enum class VertexFormat : std::uint8_t {
  Uint8x4,
  Unorm8x4,
  Float16x2,
  Float16x4,
  Float32,
  Float32x2,
  Float32x3,
  Float32x4,
  Uint32,
  Uint32x2,
  Uint32x3,
  Uint32x4,
  Sint32,
  Sint32x4,
  Float64,
};
std::uint32_t byte_size(VertexFormat format);

enum class VertexStepMode : std::uint8_t { Vertex, Instance };

struct VertexAttribute {
  VertexFormat format = VertexFormat::Float32x4;
  std::uint64_t offset = 0;
  std::uint32_t shader_location = 0;
};

struct VertexBufferLayout {
  std::uint64_t array_stride = 0;
  VertexStepMode step_mode = VertexStepMode::Vertex;
  std::vector<VertexAttribute> attributes;
};

enum class PrimitiveTopology : std::uint8_t { PointList, LineList, LineStrip, TriangleList, TriangleStrip };

enum class BlendFactor : std::uint8_t {
  Zero,
  One,
  Src,
  OneMinusSrc,
  SrcAlpha,
  OneMinusSrcAlpha,
  Dst,
  OneMinusDst,
  DstAlpha,
  OneMinusDstAlpha,
};
enum class BlendOperation : std::uint8_t { Add, Subtract, ReverseSubtract, Min, Max };
struct BlendComponent {
  BlendFactor src = BlendFactor::One;
  BlendFactor dst = BlendFactor::Zero;
  BlendOperation operation = BlendOperation::Add;
};
struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
};
struct ColorTargetState {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::optional<BlendState> blend;
  std::uint32_t write_mask = 0xF;
};

// A pipeline-overridable constant: the shader's specialization constant of that name (its
// SpecId given by the shader's `constant_id` and the name of the constant in the module).
struct OverrideConstant {
  std::string name;
  double value = 0.0;
};

struct DepthStencilState {
  TextureFormat format = TextureFormat::Depth32Float;
};

enum class LoadOp : std::uint8_t { Clear, Load, DontCare };
enum class StoreOp : std::uint8_t { Store, Discard };

struct Color {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
  double a = 0.0;
};

struct TexelCopyBufferLayout {
  std::uint64_t offset = 0;
  std::optional<std::uint32_t> bytes_per_row;
  std::optional<std::uint32_t> rows_per_image;
};

enum class QueryType : std::uint8_t { Occlusion, Timestamp, PipelineStatistics };

enum class MapMode : std::uint8_t { Read, Write };

}  // namespace kivra::gpu
