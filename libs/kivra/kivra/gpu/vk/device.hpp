#pragma once
// Kivra's GPU API on its Vulkan backend: instances, adapters, devices and queues, and the
// resource objects a device makes. Every class is a handle over shared state, cheap to copy and
// usable from any thread; Vulkan's own headers stay in the backend's sources.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/module_error.hpp"
#include "kivra/gpu/surface.hpp"
#include "kivra/gpu/types.hpp"

namespace kivra::gpu::vk {

struct InstanceState;
struct AdapterState;
struct DeviceState;
struct BufferState;
struct TextureState;
struct ViewState;
struct SamplerState;
struct GroupLayoutState;
struct GroupState;
struct LayoutState;
struct ModuleState;
struct PipelineState;
struct QuerySetState;

class Adapter;
class Device;
class Queue;
class CommandEncoder;

enum class InstanceErrorKind : std::uint8_t { no_driver, no_validation_layer };
using InstanceError = base::ModuleError<InstanceErrorKind>;

struct InstanceOptions {
  // Enables the Khronos validation layer, whose every message goes to `on_validation_message`.
  bool validation = false;
  std::function<void(std::string_view)> on_validation_message;
};

class Instance {
 public:
  static std::expected<Instance, InstanceError> open(InstanceOptions options = {});
  // One adapter per physical device, in the order Vulkan lists them.
  std::vector<Adapter> enumerate_adapters() const;
  // High performance takes the first discrete GPU, low power or none the first integrated one,
  // else the first device.
  Adapter request_adapter(PowerPreference preference = PowerPreference::None) const;
  bool poll_all_devices() const { return true; }

  std::shared_ptr<InstanceState> state;
};

struct DeviceOptions {
  // The file that keeps the driver's compiled pipelines from one process to the next: read when
  // the device opens (data the driver did not write is ignored), written back atomically when
  // pipelines were made since. Without it every start compiles every pipeline again.
  std::optional<std::filesystem::path> pipeline_cache;
  // Data larger than this is neither read nor written (and a file it would replace is removed),
  // so that pipelines of shaders long gone cannot grow the file without end.
  std::size_t pipeline_cache_limit = std::size_t{64} << 20;
};

class Adapter final : public gpu::Adapter {
 public:
  Adapter() = default;
  explicit Adapter(std::shared_ptr<AdapterState> s) : state(std::move(s)) {}
  AdapterInfo info() const;
  Features features() const;
  Limits limits() const;
  Device request_device() const;
  Device request_device(const DeviceOptions& options) const;

  std::shared_ptr<AdapterState> state;
};

class Buffer {
 public:
  std::uint64_t size() const;
  std::uint32_t usage() const;
  // Runs `done(true)` at the first device poll after the work submitted before it has completed.
  void map_async(MapMode mode, std::function<void(bool)> done) const;
  // The bytes [start, end) of the buffer's memory; stops when the range is past the end.
  std::span<std::byte> mapped_range(std::uint64_t start, std::uint64_t end) const;
  void unmap() const {}
  // How often this buffer's memory moved to another backing to spare a busy one.
  std::uint64_t swaps() const;
  // Whether writes to it now go through the GPU, in order with recorded commands.
  bool gpu_ordered() const;

  std::shared_ptr<BufferState> state;
};

// The process-wide count of backing swaps of every buffer.
std::uint64_t global_swaps();

// Writes straight into the buffer's memory, in place or by a swap whatever encoders are open;
// false (and nothing written) when the buffer's writes now go through the GPU. The upload belt's
// direct hook.
bool direct_write(const Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data);

class Texture;
class TextureView {
 public:
  TextureFormat format() const;
  // The texture the view shows, for copies out of a render target.
  Texture texture() const;
  // Whether the view is the texture itself, with no view object of its own.
  bool is_texture_itself() const;

  std::shared_ptr<ViewState> state;
};

class Texture {
 public:
  TextureView create_view(const TextureViewDescriptor& descriptor = {}) const;
  TextureFormat format() const;
  Extent3d size() const;
  std::uint32_t mip_level_count() const;
  std::uint32_t usage() const;  // usage:: bits

  std::shared_ptr<TextureState> state;
};

class Sampler {
 public:
  std::shared_ptr<SamplerState> state;
};

class BindGroupLayout {
 public:
  const std::vector<BindGroupLayoutEntry>& entries() const;

  std::shared_ptr<GroupLayoutState> state;
};

struct BufferBinding {
  Buffer buffer;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> size;
};
struct BindGroupEntry {
  std::uint32_t binding = 0;
  std::variant<BufferBinding, Sampler, TextureView> resource;
};
struct BindGroupDescriptor {
  std::string label;
  BindGroupLayout layout;
  std::vector<BindGroupEntry> entries;
};
class BindGroup {
 public:
  std::shared_ptr<GroupState> state;
};

struct PipelineLayoutDescriptor {
  std::string label;
  // An absent group keeps its index.
  std::vector<std::optional<BindGroupLayout>> bind_group_layouts;
  std::uint32_t immediate_size = 0;
};
class PipelineLayout {
 public:
  std::size_t group_count() const;
  std::uint32_t immediate_size() const;

  std::shared_ptr<LayoutState> state;
};

class ShaderModule {
 public:
  std::string_view label() const;

  std::shared_ptr<ModuleState> state;
};

struct ProgrammableStage {
  ShaderModule module;
  std::optional<std::string> entry_point;
  std::vector<OverrideConstant> constants;
};
struct FragmentState {
  ProgrammableStage stage;
  std::vector<std::optional<ColorTargetState>> targets;
};
struct RenderPipelineDescriptor {
  std::string label;
  std::optional<PipelineLayout> layout;
  ProgrammableStage vertex;
  std::vector<VertexBufferLayout> buffers;
  std::optional<FragmentState> fragment;
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
  std::optional<DepthStencilState> depth_stencil;
  std::uint32_t sample_count = 1;
};
struct ComputePipelineDescriptor {
  std::string label;
  std::optional<PipelineLayout> layout;
  ProgrammableStage compute;
};

class RenderPipeline {
 public:
  // The layout's group at `index`; one past the last stops the program.
  BindGroupLayout get_bind_group_layout(std::uint32_t index) const;
  // The strides the vertex buffers got (a stride of 0 becomes the attributes' extent).
  std::vector<std::uint64_t> vertex_strides() const;

  std::shared_ptr<PipelineState> state;
};
class ComputePipeline {
 public:
  BindGroupLayout get_bind_group_layout(std::uint32_t index) const;

  std::shared_ptr<PipelineState> state;
};

struct QuerySetDescriptor {
  std::string label;
  QueryType type = QueryType::Timestamp;
  std::uint32_t count = 0;
};
class QuerySet {
 public:
  // The number of queries the set holds (at least one).
  std::uint32_t count() const;

  std::shared_ptr<QuerySetState> state;
};

class CommandBuffer;

class Queue {
 public:
  // CPU data into a buffer: in place when nothing uses it, into another backing when submitted
  // work still reads it, else through the GPU ahead of the next submission.
  void write_buffer(const Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data) const;
  void write_texture(const Texture& texture, std::uint32_t mip_level, Origin3d origin, std::span<const std::byte> data,
                     const TexelCopyBufferLayout& layout, Extent3d size) const;
  // Returns the submission's value on the device's timeline.
  std::uint64_t submit(std::vector<CommandBuffer> buffers) const;
  void on_submitted_work_done(std::function<void()> done) const;
  float get_timestamp_period() const { return 1.0f; }

  std::shared_ptr<DeviceState> state;
};

enum class PollStatus : std::uint8_t { QueueEmpty, WorkRemains, WaitSucceeded, Timeout };

class Device final : public gpu::Device {
 public:
  Device() = default;
  explicit Device(std::shared_ptr<DeviceState> s) : state(std::move(s)) {}
  AdapterInfo adapter_info() const;
  Features features() const;
  Limits limits() const;
  Queue queue() const { return Queue{state}; }

  Buffer create_buffer(const BufferDescriptor& descriptor) const;
  Texture create_texture(const TextureDescriptor& descriptor) const;
  Sampler create_sampler(const SamplerDescriptor& descriptor = {}) const;
  BindGroupLayout create_bind_group_layout(std::vector<BindGroupLayoutEntry> entries) const;
  PipelineLayout create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) const;
  BindGroup create_bind_group(const BindGroupDescriptor& descriptor) const;
  // SPIR-V words compiled at build time; the label is "shader" when empty.
  ShaderModule create_shader_module(std::span<const std::uint32_t> spirv, std::string label = {}) const;
  RenderPipeline create_render_pipeline(const RenderPipelineDescriptor& descriptor) const;
  ComputePipeline create_compute_pipeline(const ComputePipelineDescriptor& descriptor) const;
  QuerySet create_query_set(const QuerySetDescriptor& descriptor) const;
  CommandEncoder create_command_encoder(std::string label = {}) const;
  // What the device's users share, one object per `tag` (the address of something of the user's
  // own): the one a holder still keeps, else the one `make` returns, made under the device's lock.
  // The device holds it only weakly: what it holds is made from the device and would otherwise
  // keep the device, and its driver, alive for good.
  std::shared_ptr<void> shared(const void* tag, const std::function<std::shared_ptr<void>()>& make) const;
  // Runs what completed work released; waiting blocks until everything submitted is done.
  PollStatus poll(bool wait = false) const;
  // The last value signalled on the device's timeline and the value the GPU has reached.
  std::uint64_t last_submitted() const;
  std::uint64_t completed() const;
  // Writes the pipeline cache file when pipelines were made since it was read or last written; a
  // device without one does nothing. A failure is logged: the next start only compiles again.
  // The device also writes it when it closes.
  void save_pipeline_cache() const;

  void create_render_bundle_encoder() const;
  void create_external_texture() const;

  // The backend validates little on the device's side: what a scope catches today is a surface
  // that cannot be configured (the window's display went away, or the device cannot present to it).
  void push_error_scope(ErrorFilter filter) override;
  // None when no scope is open.
  std::optional<GpuError> pop_error_scope() override;

  std::shared_ptr<DeviceState> state;
};

// Stops the program: "Kivra's Vulkan backend doesn't support {what}".
[[noreturn]] void refuse(std::string_view what);

}  // namespace kivra::gpu::vk

namespace kivra::gpu {
// The Parts' names for the backend.
namespace metal = vk;
}  // namespace kivra::gpu
