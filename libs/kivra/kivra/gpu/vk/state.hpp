#pragma once
// The Vulkan backend's own state behind the API's handles. Private to the backend's sources: this
// is the one header that includes Vulkan.

#include <vulkan/vulkan.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "kivra/gpu/vk/device.hpp"
#include "kivra/gpu/vk/spirv.hpp"

namespace kivra::gpu::vk {

// Stops the program when a Vulkan call fails: "{what}: VkResult {n}".
void check(VkResult result, std::string_view what);

// Shared references that recorded commands use, kept until the GPU has finished with them.
using KeepList = std::vector<std::shared_ptr<const void>>;

struct InstanceState {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  // With VK_EXT_debug_utils enabled (the validation runs): the calls that label a pass's commands.
  PFN_vkCmdBeginDebugUtilsLabelEXT begin_label = nullptr;
  PFN_vkCmdEndDebugUtilsLabelEXT end_label = nullptr;
  std::function<void(std::string_view)> on_message;
  bool xlib_surface = false;
  bool wayland_surface = false;
  ~InstanceState();
};

struct AdapterState {
  std::shared_ptr<InstanceState> instance;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties{};
  std::uint32_t family = 0;
  bool timestamps = false;
  // Colour targets may blend and mask each differently; devices ask for it when the adapter has it.
  bool independent_blend = false;
};

// One host-visible allocation, mapped for its whole life.
struct Backing {
  std::shared_ptr<DeviceState> device;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::byte* contents = nullptr;
  std::uint64_t length = 0;
  ~Backing();
};
std::shared_ptr<Backing> make_backing(const std::shared_ptr<DeviceState>& device, std::uint64_t length);

// A one-shot Vulkan command buffer with its own pool, destroyed when the last holder lets go.
struct Commands {
  std::shared_ptr<DeviceState> device;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  ~Commands();
};
std::shared_ptr<Commands> begin_commands(const std::shared_ptr<DeviceState>& device);

// For a device without independent blending, which takes one blend state for every colour
// target: an absent target (undefined format) never draws and takes the first drawn target's
// state; drawn targets that differ are refused.
void share_one_blend(const std::vector<VkFormat>& formats, std::vector<VkPipelineColorBlendAttachmentState>& blends);

// A full memory barrier: the backend's one synchronisation, placed at every pass and copy
// boundary. Every image stays in the general layout.
void full_barrier(VkCommandBuffer cb);

// The pipeline cache of a new device: the file's data when its header names this device and
// driver, else empty. Then the writer, for the device's saves.
VkPipelineCache open_pipeline_cache(DeviceState& device);
void save_pipeline_cache(DeviceState& device);

struct DeviceState : std::enable_shared_from_this<DeviceState> {
  std::shared_ptr<AdapterState> adapter;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkSemaphore timeline = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};
  Features features;
  Limits limits;
  // Enabled at creation: without it every colour target of a pipeline has one blend state.
  bool independent_blend = false;
  // VK_KHR_incremental_present, enabled at creation where the device offers it beside its swapchains.
  bool incremental_present = false;

  // Every pipeline is made through it; with a file, its data outlives the process.
  VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
  std::optional<std::filesystem::path> pipeline_cache_file;
  std::size_t pipeline_cache_limit = 0;
  // Pipelines made since the file was read or written; the saver resets it.
  std::atomic<std::uint64_t> pipelines_unsaved{0};
  std::mutex pipeline_cache_saving;

  struct Uploads {
    std::shared_ptr<Commands> commands;
    KeepList keep;
  };
  std::mutex mutex;
  std::deque<std::pair<std::uint64_t, KeepList>> in_flight;
  std::deque<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  // Held through a whole poll: a poll on one thread returns only once the callbacks another
  // thread's poll took have run (a completion thread polls beside the window's). Recursive, so
  // that a callback may poll.
  std::recursive_mutex polling;
  std::deque<std::uint64_t> presented;
  std::optional<Uploads> uploads;
  // A submitted command buffer that drew into a surface image, committed with its present.
  struct Held {
    std::shared_ptr<Commands> commands;
    KeepList keep;
    std::vector<std::function<void()>> after;
  };
  std::optional<Held> held;
  std::uint64_t last = 0;
  std::atomic<int> open_command_buffers{0};

  // The open error scopes, innermost last; each keeps the first error of its filter.
  struct ErrorScope {
    ErrorFilter filter = ErrorFilter::Validation;
    std::optional<GpuError> error;
  };
  std::mutex scopes_mutex;
  std::vector<ErrorScope> scopes;  // guarded by scopes_mutex

  // What Device::shared hands out, by tag.
  std::mutex shared_mutex;
  std::vector<std::pair<const void*, std::weak_ptr<void>>> shared;  // guarded by shared_mutex

  ~DeviceState();

  // Hands the error to the innermost open scope of its filter. One that no scope catches stops
  // the program, as an uncaptured device error does: a caller that can go on opens a scope.
  void report(ErrorFilter filter, std::string text, std::source_location where = std::source_location::current());

  // One allocation for one resource, of the first memory type with `flags` that it accepts.
  VkDeviceMemory allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags flags);

  // The pending upload work, created on first need; the caller holds `mutex`.
  Uploads& uploads_locked();
  // Ends and submits the upload work, if any; the caller holds `mutex`.
  void flush_uploads_locked();
  // Submits one command buffer signalling the next timeline value (and `binary`, when given);
  // the caller holds `mutex`.
  std::uint64_t submit_locked(VkCommandBuffer cb, KeepList keep, VkSemaphore binary = VK_NULL_HANDLE);
  // Commits the held command buffer, if any, without presenting; the caller holds `mutex`.
  void commit_held_locked();
  // Releases what completed work held and runs due callbacks; returns the completed value.
  std::uint64_t poll();
  std::uint64_t completed() const;
  // Blocks until `value` is reached or `timeout_ms` passes; false on timeout.
  bool wait(std::uint64_t value, std::uint64_t timeout_ms) const;
};

// The buffer's memory and the two CPU write paths over it.
struct Store {
  struct Spare {
    std::shared_ptr<Backing> backing;
    std::uint64_t stamp = 0;
  };
  struct Logged {
    std::uint64_t number = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };
  std::mutex mutex;
  std::shared_ptr<Backing> current;
  std::uint64_t writes = 0;
  std::deque<Logged> log;
  std::deque<Spare> spares;
  std::uint64_t swaps = 0;
  std::atomic<bool> ordered{false};

  std::shared_ptr<Backing> current_backing() {
    const std::lock_guard lock(mutex);
    return current;
  }
};

// Writes in place when no one else holds the current backing (after one completion poll).
bool write_in_place(Store& store, DeviceState& device, std::uint64_t offset, std::span<const std::byte> data);
// Moves the store to a free spare or a new backing, bringing over what it lacks; the caller holds
// the store's lock.
void write_by_swap(Store& store, const std::shared_ptr<DeviceState>& device, std::uint64_t offset,
                   std::span<const std::byte> data);
void bump_global_swaps();

struct BufferState {
  std::shared_ptr<DeviceState> device;
  std::string label;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
  Store store;
};

struct TextureState {
  std::shared_ptr<DeviceState> device;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureDimension dimension = TextureDimension::D2;
  Extent3d size;
  std::uint32_t mips = 1;
  std::uint32_t layers = 1;
  std::uint32_t usage = 0;
  bool borrowed = false;  // a swapchain's image, owned by the swapchain
  bool drawable = false;  // a surface's image: work drawing into it waits for its present
  ~TextureState();
};

struct ViewState {
  std::shared_ptr<TextureState> texture;
  VkImageView view = VK_NULL_HANDLE;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  bool itself = false;
  Extent3d extent;
  ~ViewState();
};
// The view the texture's own view is: every level and layer in its own format.
std::shared_ptr<ViewState> whole_view(const std::shared_ptr<TextureState>& texture);

struct SamplerState {
  std::shared_ptr<DeviceState> device;
  VkSampler sampler = VK_NULL_HANDLE;
  ~SamplerState();
};

struct GroupLayoutState {
  std::shared_ptr<DeviceState> device;
  std::vector<BindGroupLayoutEntry> entries;  // sorted by binding
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  ~GroupLayoutState();
};

// One written descriptor set with its own pool.
// A set names its buffers' backings without holding them: a backing is busy only while work
// that reads it is in flight (its keep list holds it), so that a write between frames goes in
// place and the set stays valid.
struct DescriptorSet {
  std::shared_ptr<DeviceState> device;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::vector<std::weak_ptr<Backing>> backings;  // the buffers' backings it was written with
  ~DescriptorSet();
};

struct GroupState {
  std::shared_ptr<GroupLayoutState> layout;
  std::vector<BindGroupEntry> entries;  // in the layout's order
  std::uint32_t dynamic_count = 0;
  std::mutex mutex;
  // The sets written so far, the latest first: buffers that move between a few backings find
  // their set again instead of a new one being written each frame.
  std::vector<std::shared_ptr<DescriptorSet>> written;
  // The descriptor set over the buffers' current backings, which `backings` receives for the
  // keep list of the work that binds it.
  std::shared_ptr<DescriptorSet> current_set(std::vector<std::shared_ptr<Backing>>& backings);
};

struct LayoutState {
  std::shared_ptr<DeviceState> device;
  std::vector<std::optional<BindGroupLayout>> groups;
  std::uint32_t immediate_size = 0;
  VkShaderStageFlags immediate_stages = 0;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::vector<VkDescriptorSetLayout> empty_layouts;  // for absent groups
  ~LayoutState();
};

std::shared_ptr<LayoutState> make_layout(const std::shared_ptr<DeviceState>& device,
                                         std::vector<std::optional<BindGroupLayout>> groups,
                                         std::uint32_t immediate_size, VkShaderStageFlags immediate_stages);

struct ModuleState {
  std::shared_ptr<DeviceState> device;
  std::string label;
  std::vector<std::uint32_t> words;
  VkShaderModule module = VK_NULL_HANDLE;
  spirv::Reflection reflection;
  ~ModuleState();
};

struct PipelineState {
  std::shared_ptr<DeviceState> device;
  std::string label;
  std::shared_ptr<LayoutState> layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineBindPoint bind_point = VK_PIPELINE_BIND_POINT_GRAPHICS;
  std::vector<std::uint64_t> strides;
  ~PipelineState();
};

struct QuerySetState {
  std::shared_ptr<DeviceState> device;
  VkQueryPool pool = VK_NULL_HANDLE;
  std::uint32_t count = 1;
  ~QuerySetState();
};

VkFormat vk_format(TextureFormat format);

// The copy of buffer rows into a texture that encoder copies and queue writes share.
void copy_buffer_rows_to_texture(VkCommandBuffer cb, const Backing& source, const TextureState& texture,
                                 std::uint32_t mip_level, Origin3d origin, const TexelCopyBufferLayout& layout,
                                 Extent3d size);

}  // namespace kivra::gpu::vk
