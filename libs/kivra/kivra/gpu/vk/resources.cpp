// The device's resource objects: buffers, textures and views, samplers, bind group layouts and
// groups, pipeline layouts.

#include <algorithm>

#include "base/panic.hpp"
#include "kivra/gpu/vk/state.hpp"

namespace kivra::gpu::vk {
namespace {

VkShaderStageFlags stages(std::uint32_t visibility) {
  VkShaderStageFlags flags = 0;
  if (visibility & stage::VERTEX) flags |= VK_SHADER_STAGE_VERTEX_BIT;
  if (visibility & stage::FRAGMENT) flags |= VK_SHADER_STAGE_FRAGMENT_BIT;
  if (visibility & stage::COMPUTE) flags |= VK_SHADER_STAGE_COMPUTE_BIT;
  return flags;
}

VkDescriptorType descriptor_type(const BindGroupLayoutEntry& entry) {
  switch (entry.kind) {
    case BindingKind::UniformBuffer:
      return entry.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case BindingKind::StorageBuffer:
    case BindingKind::ReadOnlyStorageBuffer:
      return entry.has_dynamic_offset ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BindingKind::SampledTexture: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindingKind::StorageTexture: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case BindingKind::Sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case BindingKind::AccelerationStructure:
    case BindingKind::ExternalTexture: break;
  }
  return VK_DESCRIPTOR_TYPE_MAX_ENUM;
}

VkImageViewType view_type(ViewDimension dimension) {
  switch (dimension) {
    case ViewDimension::D1: return VK_IMAGE_VIEW_TYPE_1D;
    case ViewDimension::D2: return VK_IMAGE_VIEW_TYPE_2D;
    case ViewDimension::D2Array: return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    case ViewDimension::Cube: return VK_IMAGE_VIEW_TYPE_CUBE;
    case ViewDimension::CubeArray: return VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
    case ViewDimension::D3: return VK_IMAGE_VIEW_TYPE_3D;
  }
  return VK_IMAGE_VIEW_TYPE_2D;
}

ViewDimension default_dimension(const TextureState& texture) {
  switch (texture.dimension) {
    case TextureDimension::D1: return ViewDimension::D1;
    case TextureDimension::D3: return ViewDimension::D3;
    case TextureDimension::D2: break;
  }
  return texture.layers >= 2 ? ViewDimension::D2Array : ViewDimension::D2;
}

VkImageAspectFlags aspect(TextureFormat format) {
  return format == TextureFormat::Depth32Float ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

VkSamplerAddressMode address(AddressMode mode) {
  switch (mode) {
    case AddressMode::ClampToEdge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case AddressMode::Repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case AddressMode::MirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case AddressMode::ClampToBorder: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  }
  return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

VkFilter filter(FilterMode mode) { return mode == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; }

}  // namespace

VkFormat vk_format(TextureFormat format) {
  switch (format) {
    case TextureFormat::Bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case TextureFormat::Bgra8UnormSrgb: return VK_FORMAT_B8G8R8A8_SRGB;
    case TextureFormat::Rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::Rgba8UnormSrgb: return VK_FORMAT_R8G8B8A8_SRGB;
    case TextureFormat::Rgba16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case TextureFormat::Rgb10a2Unorm: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case TextureFormat::R8Unorm: return VK_FORMAT_R8_UNORM;
    case TextureFormat::Rg8Unorm: return VK_FORMAT_R8G8_UNORM;
    case TextureFormat::R32Float: return VK_FORMAT_R32_SFLOAT;
    case TextureFormat::Rgba32Float: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case TextureFormat::Rgba8Uint: return VK_FORMAT_R8G8B8A8_UINT;
    case TextureFormat::Depth32Float: return VK_FORMAT_D32_SFLOAT;
    case TextureFormat::Astc4x4Unorm:
    case TextureFormat::Astc4x4UnormSrgb: break;
  }
  refuse("texture format " + std::string(name(format)));
}

std::uint64_t Buffer::size() const { return state->size; }
std::uint32_t Buffer::usage() const { return state->usage; }
std::uint64_t Buffer::swaps() const {
  const std::lock_guard lock(state->store.mutex);
  return state->store.swaps;
}
bool Buffer::gpu_ordered() const { return state->store.ordered.load(); }

void Buffer::map_async(MapMode, std::function<void(bool)> done) const {
  auto& device = *state->device;
  const std::lock_guard lock(device.mutex);
  device.callbacks.emplace_back(device.last, [done = std::move(done)] { done(true); });
}

std::span<std::byte> Buffer::mapped_range(std::uint64_t start, std::uint64_t end) const {
  auto backing = state->store.current_backing();
  if (end < start || end > state->size) base::fatal("a mapped range past the end of a buffer");
  return {backing->contents + start, static_cast<std::size_t>(end - start)};
}

Buffer Device::create_buffer(const BufferDescriptor& descriptor) const {
  auto buffer = std::make_shared<BufferState>();
  buffer->device = state;
  buffer->label = descriptor.label;
  buffer->size = descriptor.size;
  buffer->usage = descriptor.usage;
  buffer->store.current = make_backing(state, descriptor.size);
  return Buffer{std::move(buffer)};
}

TextureState::~TextureState() {
  if (borrowed) return;
  vkDestroyImage(device->device, image, nullptr);
  vkFreeMemory(device->device, memory, nullptr);
}

Texture Device::create_texture(const TextureDescriptor& d) const {
  if (d.sample_count != 1) refuse("multisampled textures");
  // Vulkan has no level below one texel: such a texture is the caller's mistake, told here in
  // the API's terms rather than left to the driver.
  const std::uint32_t chain = max_mip_level_count(d.dimension, d.size);
  if (d.mip_level_count > chain) {
    base::fatal(std::to_string(d.mip_level_count) + " mip levels on a " + std::to_string(d.size.width) + " × " +
                std::to_string(d.size.height) + " × " + std::to_string(d.size.depth_or_array_layers) +
                " texture, whose full chain has " + std::to_string(chain));
  }
  auto texture = std::make_shared<TextureState>();
  texture->device = state;
  texture->format = d.format;
  texture->dimension = d.dimension;
  texture->size = d.size;
  texture->mips = std::max<std::uint32_t>(d.mip_level_count, 1);
  texture->layers = d.dimension == TextureDimension::D3 ? 1 : std::max<std::uint32_t>(d.size.depth_or_array_layers, 1);
  texture->usage = d.usage;

  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = d.dimension == TextureDimension::D1   ? VK_IMAGE_TYPE_1D
                   : d.dimension == TextureDimension::D3 ? VK_IMAGE_TYPE_3D
                                                         : VK_IMAGE_TYPE_2D;
  info.format = vk_format(d.format);
  info.extent = {std::max<std::uint32_t>(d.size.width, 1), std::max<std::uint32_t>(d.size.height, 1),
                 d.dimension == TextureDimension::D3 ? std::max<std::uint32_t>(d.size.depth_or_array_layers, 1) : 1};
  info.mipLevels = texture->mips;
  info.arrayLayers = texture->layers;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  const bool depth = d.format == TextureFormat::Depth32Float;
  info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (d.usage & usage::TEXTURE_BINDING) info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (d.usage & usage::STORAGE_BINDING) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (d.usage & usage::RENDER_ATTACHMENT) {
    info.usage |= depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  }
  // sRGB and unorm twins view one image: every format with a twin is mutable.
  if (remove_srgb_suffix(d.format) != d.format || d.format == TextureFormat::Rgba8Unorm ||
      d.format == TextureFormat::Bgra8Unorm) {
    info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  }
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  check(vkCreateImage(state->device, &info, nullptr, &texture->image), "a Vulkan texture");
  VkMemoryRequirements requirements{};
  vkGetImageMemoryRequirements(state->device, texture->image, &requirements);
  texture->memory = state->allocate(requirements, 0);
  check(vkBindImageMemory(state->device, texture->image, texture->memory, 0), "a Vulkan texture");

  // Into the general layout, where every image stays, and zero-filled level by level, in the
  // upload work that runs before the next submission.
  const std::lock_guard lock(state->mutex);
  auto& uploads = state->uploads_locked();
  VkImageMemoryBarrier2 barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = texture->image;
  barrier.subresourceRange = {aspect(d.format), 0, texture->mips, 0, texture->layers};
  VkDependencyInfo dependency{};
  dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
  dependency.imageMemoryBarrierCount = 1;
  dependency.pImageMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(uploads.commands->cb, &dependency);
  for (std::uint32_t level = 0; level < texture->mips; ++level) {
    const VkImageSubresourceRange range{aspect(d.format), level, 1, 0, texture->layers};
    if (depth) {
      const VkClearDepthStencilValue zero{0.0f, 0};
      vkCmdClearDepthStencilImage(uploads.commands->cb, texture->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
    } else {
      const VkClearColorValue zero{};
      vkCmdClearColorImage(uploads.commands->cb, texture->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
    }
  }
  uploads.keep.push_back(texture);
  return Texture{std::move(texture)};
}

TextureFormat Texture::format() const { return state->format; }
Extent3d Texture::size() const { return state->size; }
std::uint32_t Texture::mip_level_count() const { return state->mips; }
std::uint32_t Texture::usage() const { return state->usage; }

ViewState::~ViewState() {
  if (view != VK_NULL_HANDLE) vkDestroyImageView(texture->device->device, view, nullptr);
}

namespace {

std::shared_ptr<ViewState> make_view(const std::shared_ptr<TextureState>& texture, TextureFormat format,
                                     ViewDimension dimension, std::uint32_t base_mip, std::uint32_t mips,
                                     std::uint32_t base_layer, std::uint32_t layers, bool itself) {
  auto view = std::make_shared<ViewState>();
  view->texture = texture;
  view->format = format;
  view->itself = itself;
  view->extent = {std::max<std::uint32_t>(texture->size.width >> base_mip, 1),
                  std::max<std::uint32_t>(texture->size.height >> base_mip, 1), layers};
  VkImageViewCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = texture->image;
  info.viewType = view_type(dimension);
  info.format = vk_format(format);
  info.subresourceRange = {aspect(format), base_mip, mips, base_layer, layers};
  check(vkCreateImageView(texture->device->device, &info, nullptr, &view->view), "a Vulkan texture view");
  return view;
}

}  // namespace

std::shared_ptr<ViewState> whole_view(const std::shared_ptr<TextureState>& texture) {
  return make_view(texture, texture->format, default_dimension(*texture), 0, texture->mips, 0, texture->layers, true);
}

TextureView Texture::create_view(const TextureViewDescriptor& d) const {
  const TextureFormat format = d.format.value_or(state->format);
  const ViewDimension dimension = d.dimension.value_or(default_dimension(*state));
  const std::uint32_t mips = d.mip_level_count.value_or(state->mips - d.base_mip_level);
  const std::uint32_t layers = d.array_layer_count.value_or(state->layers - d.base_array_layer);
  // Vulkan always needs a view object to render or sample; "the texture itself" is the view of
  // everything in the texture's own format, made afresh but telling what it is.
  const bool itself = format == state->format && dimension == default_dimension(*state) && d.base_mip_level == 0 &&
                      mips == state->mips && d.base_array_layer == 0 && layers == state->layers;
  return TextureView{make_view(state, format, dimension, d.base_mip_level, mips, d.base_array_layer, layers, itself)};
}

TextureFormat TextureView::format() const { return state->format; }
Texture TextureView::texture() const { return Texture{state->texture}; }
bool TextureView::is_texture_itself() const { return state->itself; }

SamplerState::~SamplerState() { vkDestroySampler(device->device, sampler, nullptr); }

Sampler Device::create_sampler(const SamplerDescriptor& d) const {
  auto sampler = std::make_shared<SamplerState>();
  sampler->device = state;
  VkSamplerCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  info.magFilter = filter(d.mag_filter);
  info.minFilter = filter(d.min_filter);
  info.mipmapMode = d.mipmap_filter == FilterMode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = address(d.address_mode_u);
  info.addressModeV = address(d.address_mode_v);
  info.addressModeW = address(d.address_mode_w);
  info.minLod = d.lod_min_clamp;
  info.maxLod = d.lod_max_clamp;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  check(vkCreateSampler(state->device, &info, nullptr, &sampler->sampler), "a Vulkan sampler");
  return Sampler{std::move(sampler)};
}

GroupLayoutState::~GroupLayoutState() { vkDestroyDescriptorSetLayout(device->device, layout, nullptr); }

BindGroupLayout Device::create_bind_group_layout(std::vector<BindGroupLayoutEntry> entries) const {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.binding < b.binding; });
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (const auto& entry : entries) {
    if (entry.count && *entry.count != 1) refuse("binding arrays");
    if (entry.kind == BindingKind::AccelerationStructure) refuse("acceleration structures");
    if (entry.kind == BindingKind::ExternalTexture) refuse("external textures");
    VkDescriptorSetLayoutBinding binding{};
    binding.binding = entry.binding;
    binding.descriptorType = descriptor_type(entry);
    binding.descriptorCount = 1;
    binding.stageFlags = stages(entry.visibility);
    bindings.push_back(binding);
  }
  auto layout = std::make_shared<GroupLayoutState>();
  layout->device = state;
  layout->entries = std::move(entries);
  VkDescriptorSetLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  check(vkCreateDescriptorSetLayout(state->device, &info, nullptr, &layout->layout), "a Vulkan bind group layout");
  return BindGroupLayout{std::move(layout)};
}

const std::vector<BindGroupLayoutEntry>& BindGroupLayout::entries() const { return state->entries; }

DescriptorSet::~DescriptorSet() { vkDestroyDescriptorPool(device->device, pool, nullptr); }

namespace {

// A buffer keeps its current backing and two spares, so a group over one or two buffers meets
// at most nine combinations of them.
constexpr std::size_t kKeptSets = 9;

bool written_with(const DescriptorSet& set, const std::vector<std::shared_ptr<Backing>>& backings) {
  if (set.backings.size() != backings.size()) return false;
  for (std::size_t i = 0; i < backings.size(); ++i) {
    if (set.backings[i].lock() != backings[i]) return false;
  }
  return true;
}

bool outlived(const DescriptorSet& set) {
  return std::ranges::any_of(set.backings, [](const std::weak_ptr<Backing>& b) { return b.expired(); });
}

}  // namespace

std::shared_ptr<DescriptorSet> GroupState::current_set(std::vector<std::shared_ptr<Backing>>& backings) {
  backings.clear();
  for (const auto& entry : entries) {
    if (const auto* buffer = std::get_if<BufferBinding>(&entry.resource)) {
      backings.push_back(buffer->buffer.state->store.current_backing());
    }
  }
  const std::lock_guard lock(mutex);
  // A set over a backing that is gone can never match again.
  std::erase_if(written, [](const std::shared_ptr<DescriptorSet>& set) { return outlived(*set); });
  if (auto found = std::ranges::find_if(written, [&](const auto& set) { return written_with(*set, backings); });
      found != written.end()) {
    std::rotate(written.begin(), found, found + 1);
    return written.front();
  }
  // A buffer moved to a backing no set names yet: a set in flight may not change, so write a new one.
  auto& device = layout->device;
  auto set = std::make_shared<DescriptorSet>();
  set->device = device;
  std::vector<VkDescriptorPoolSize> sizes;
  for (const auto& entry : layout->entries) sizes.push_back({descriptor_type(entry), 1});
  VkDescriptorPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pool.maxSets = 1;
  pool.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  pool.pPoolSizes = sizes.data();
  check(vkCreateDescriptorPool(device->device, &pool, nullptr, &set->pool), "a Vulkan bind group");
  VkDescriptorSetAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  allocate.descriptorPool = set->pool;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &layout->layout;
  check(vkAllocateDescriptorSets(device->device, &allocate, &set->set), "a Vulkan bind group");

  std::vector<VkDescriptorBufferInfo> buffer_infos(entries.size());
  std::vector<VkDescriptorImageInfo> image_infos(entries.size());
  std::vector<VkWriteDescriptorSet> writes;
  std::size_t next_backing = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& layout_entry = layout->entries[i];
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set->set;
    write.dstBinding = layout_entry.binding;
    write.descriptorCount = 1;
    write.descriptorType = descriptor_type(layout_entry);
    if (const auto* buffer = std::get_if<BufferBinding>(&entries[i].resource)) {
      const auto& backing = backings[next_backing++];
      const std::uint64_t size = buffer->size.value_or(buffer->buffer.size() - buffer->offset);
      buffer_infos[i] = {backing->buffer, buffer->offset, std::max<std::uint64_t>(size, 4)};
      write.pBufferInfo = &buffer_infos[i];
    } else if (const auto* sampler = std::get_if<Sampler>(&entries[i].resource)) {
      image_infos[i] = {sampler->state->sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
      write.pImageInfo = &image_infos[i];
    } else {
      const auto& view = std::get<TextureView>(entries[i].resource);
      image_infos[i] = {VK_NULL_HANDLE, view.state->view, VK_IMAGE_LAYOUT_GENERAL};
      write.pImageInfo = &image_infos[i];
    }
    writes.push_back(write);
  }
  vkUpdateDescriptorSets(device->device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
  set->backings.assign(backings.begin(), backings.end());
  written.insert(written.begin(), set);
  if (written.size() > kKeptSets) written.pop_back();
  return set;
}

BindGroup Device::create_bind_group(const BindGroupDescriptor& d) const {
  auto group = std::make_shared<GroupState>();
  group->layout = d.layout.state;
  for (const auto& layout_entry : d.layout.state->entries) {
    auto found = std::find_if(d.entries.begin(), d.entries.end(),
                              [&](const BindGroupEntry& e) { return e.binding == layout_entry.binding; });
    if (found == d.entries.end()) base::fatal("a bind group entry for every layout entry");
    if (layout_entry.has_dynamic_offset) group->dynamic_count += 1;
    group->entries.push_back(*found);
  }
  std::vector<std::shared_ptr<Backing>> backings;
  group->current_set(backings);
  return BindGroup{std::move(group)};
}

LayoutState::~LayoutState() {
  vkDestroyPipelineLayout(device->device, layout, nullptr);
  for (auto empty : empty_layouts) vkDestroyDescriptorSetLayout(device->device, empty, nullptr);
}

std::shared_ptr<LayoutState> make_layout(const std::shared_ptr<DeviceState>& device,
                                         std::vector<std::optional<BindGroupLayout>> groups,
                                         std::uint32_t immediate_size, VkShaderStageFlags immediate_stages) {
  auto layout = std::make_shared<LayoutState>();
  layout->device = device;
  layout->groups = std::move(groups);
  layout->immediate_size = immediate_size;
  layout->immediate_stages = immediate_stages;
  std::vector<VkDescriptorSetLayout> sets;
  for (const auto& group : layout->groups) {
    if (group) {
      sets.push_back(group->state->layout);
      continue;
    }
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    VkDescriptorSetLayout empty = VK_NULL_HANDLE;
    check(vkCreateDescriptorSetLayout(device->device, &info, nullptr, &empty), "a Vulkan pipeline layout");
    layout->empty_layouts.push_back(empty);
    sets.push_back(empty);
  }
  VkPushConstantRange range{immediate_stages, 0, immediate_size};
  VkPipelineLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  info.setLayoutCount = static_cast<std::uint32_t>(sets.size());
  info.pSetLayouts = sets.data();
  info.pushConstantRangeCount = immediate_size > 0 ? 1 : 0;
  info.pPushConstantRanges = &range;
  check(vkCreatePipelineLayout(device->device, &info, nullptr, &layout->layout), "a Vulkan pipeline layout");
  return layout;
}

PipelineLayout Device::create_pipeline_layout(const PipelineLayoutDescriptor& d) const {
  return PipelineLayout{make_layout(state, d.bind_group_layouts, d.immediate_size,
                                    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT |
                                        VK_SHADER_STAGE_COMPUTE_BIT)};
}

std::size_t PipelineLayout::group_count() const { return state->groups.size(); }
std::uint32_t PipelineLayout::immediate_size() const { return state->immediate_size; }

AdapterInfo Device::adapter_info() const { return Adapter(state->adapter).info(); }
Features Device::features() const { return state->features; }
Limits Device::limits() const { return state->limits; }

std::shared_ptr<void> Device::shared(const void* tag, const std::function<std::shared_ptr<void>()>& make) const {
  const std::lock_guard lock(state->shared_mutex);
  auto& held = state->shared;
  std::erase_if(held, [](const auto& entry) { return entry.second.expired(); });
  for (const auto& [t, object] : held) {
    if (t != tag) continue;
    if (auto kept = object.lock()) return kept;
  }
  auto made = make();
  held.emplace_back(tag, made);
  return made;
}
void Device::create_render_bundle_encoder() const { refuse("render bundles"); }
void Device::create_external_texture() const { refuse("external textures"); }

QuerySetState::~QuerySetState() { vkDestroyQueryPool(device->device, pool, nullptr); }

QuerySet Device::create_query_set(const QuerySetDescriptor& d) const {
  if (d.type == QueryType::Occlusion) refuse("occlusion queries");
  if (d.type == QueryType::PipelineStatistics) refuse("pipeline statistics queries");
  auto set = std::make_shared<QuerySetState>();
  set->device = state;
  set->count = std::max<std::uint32_t>(d.count, 1);
  VkQueryPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
  info.queryType = VK_QUERY_TYPE_TIMESTAMP;
  info.queryCount = set->count;
  check(vkCreateQueryPool(state->device, &info, nullptr, &set->pool), "a Vulkan query set");
  vkResetQueryPool(state->device, set->pool, 0, set->count);
  return QuerySet{std::move(set)};
}

std::uint32_t QuerySet::count() const { return state->count; }

}  // namespace kivra::gpu::vk
