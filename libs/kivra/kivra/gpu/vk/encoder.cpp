// Command encoding: transfers recorded at once, passes over dynamic rendering whose bind groups,
// immediates and moved buffers are bound lazily before each draw or dispatch.

#include "kivra/gpu/vk/encoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/panic.hpp"
#include "kivra/gpu/vk/recorded.hpp"
#include "kivra/gpu/vk/state.hpp"

namespace kivra::gpu::vk {

struct EncoderState {
  std::shared_ptr<DeviceState> device;
  std::string label;
  std::mutex mutex;
  std::shared_ptr<Commands> commands;
  KeepList keep;
  std::vector<std::function<void()>> after;
  bool drawable = false;
  // The labels of the render passes begun, in order: the encoder's pass log.
  std::vector<std::string> pass_labels;

  // The command buffer, made by the first command that needs one; the caller holds `mutex`.
  VkCommandBuffer cb_locked() {
    if (!commands) {
      commands = begin_commands(device);
      device->open_command_buffers.fetch_add(1);
    }
    return commands->cb;
  }
  ~EncoderState() {
    if (commands) device->open_command_buffers.fetch_sub(1);
  }
};

struct PassState {
  std::shared_ptr<EncoderState> encoder;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  VkPipelineBindPoint bind_point = VK_PIPELINE_BIND_POINT_GRAPHICS;
  KeepList keep;
  std::shared_ptr<PipelineState> pipeline;
  struct Slot {
    std::shared_ptr<GroupState> group;
    std::vector<std::uint32_t> offsets;
  };
  std::array<Slot, 8> groups;
  std::uint32_t dirty = 0;
  std::vector<std::uint8_t> immediates;
  bool immediates_dirty = false;
  std::vector<std::shared_ptr<Backing>> set_backings;  // scratch for each bound set's backings
  struct VertexBinding {
    std::uint32_t slot;
    std::shared_ptr<BufferState> buffer;
    std::uint64_t offset;
  };
  std::vector<VertexBinding> vertex;
  struct IndexBinding {
    std::shared_ptr<BufferState> buffer;
    std::uint64_t offset;
    VkIndexType type;
  };
  std::optional<IndexBinding> index;
  std::uint64_t swaps = 0;
  bool ended = false;
  bool rendering = false;
  // The pass's commands sit in a debug-utils label, closed when the pass ends.
  PFN_vkCmdEndDebugUtilsLabelEXT end_label = nullptr;
  // The end-of-pass timestamp, written once the pass has ended.
  std::shared_ptr<std::pair<std::shared_ptr<QuerySetState>, std::uint32_t>> end_stamp;
  PassTrace trace;

  std::uint32_t occupied() const {
    std::uint32_t bits = 0;
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
      if (groups[g].group) bits |= 1u << g;
    }
    return bits;
  }

  void bind_vertex(const VertexBinding& binding) {
    auto backing = binding.buffer->store.current_backing();
    vkCmdBindVertexBuffers(cb, binding.slot, 1, &backing->buffer, &binding.offset);
    keep.push_back(std::move(backing));
  }

  void bind_index() {
    auto backing = index->buffer->store.current_backing();
    vkCmdBindIndexBuffer(cb, backing->buffer, index->offset, index->type);
    keep.push_back(std::move(backing));
  }

  void set_pipeline(const std::shared_ptr<PipelineState>& next) {
    if (pipeline == next) return;
    vkCmdBindPipeline(cb, bind_point, next->pipeline);
    trace.pipeline_binds += 1;
    if (!pipeline || pipeline->layout != next->layout) {
      dirty = occupied();
      immediates.assign(next->layout->immediate_size, 0);
      immediates_dirty = true;
    }
    keep.push_back(next);
    pipeline = next;
  }

  void set_bind_group(std::uint32_t index, const std::optional<BindGroup>& group, std::vector<std::uint32_t> offsets) {
    if (index > 7) refuse("bind group " + std::to_string(index));
    auto& slot = groups[index];
    if (!group) {
      slot = {};
      return;
    }
    if (slot.group == group->state && slot.offsets == offsets) return;
    keep.push_back(group->state);
    slot.group = group->state;
    slot.offsets = std::move(offsets);
    dirty |= 1u << index;
  }

  void set_immediates(std::uint32_t offset, std::span<const std::byte> data) {
    if (immediates.size() < offset + data.size()) immediates.resize(offset + data.size(), 0);
    std::memcpy(immediates.data() + offset, data.data(), data.size());
    immediates_dirty = true;
  }

  // What a draw or dispatch needs bound, and only what changed since the last one.
  void prepare() {
    const std::uint64_t global = global_swaps();
    if (global != swaps) {
      // Some buffer moved to another backing: bind every buffer afresh.
      swaps = global;
      dirty = occupied();
      for (const auto& binding : vertex) bind_vertex(binding);
      if (index) bind_index();
    }
    if (!pipeline) return;
    const auto& layout = *pipeline->layout;
    while (dirty != 0) {
      const std::uint32_t g = static_cast<std::uint32_t>(std::countr_zero(dirty));
      dirty &= dirty - 1;
      if (g >= layout.groups.size() || !groups[g].group) continue;
      auto& slot = groups[g];
      if (slot.offsets.size() != slot.group->dynamic_count) {
        base::fatal("bind group " + std::to_string(g) + " takes " + std::to_string(slot.group->dynamic_count) +
                    " dynamic offsets, given " + std::to_string(slot.offsets.size()));
      }
      auto set = slot.group->current_set(set_backings);
      vkCmdBindDescriptorSets(cb, bind_point, layout.layout, g, 1, &set->set,
                              static_cast<std::uint32_t>(slot.offsets.size()), slot.offsets.data());
      keep.push_back(std::move(set));
      for (auto& backing : set_backings) keep.push_back(std::move(backing));
      trace.group_binds.push_back(g);
    }
    if (immediates_dirty) {
      immediates_dirty = false;
      if (!immediates.empty() && layout.immediate_size > 0) {
        const auto size = std::min<std::uint32_t>(layout.immediate_size, static_cast<std::uint32_t>(immediates.size()));
        vkCmdPushConstants(cb, layout.layout, layout.immediate_stages, 0, size, immediates.data());
        trace.immediate_sends += 1;
        trace.immediates = immediates;
      }
    }
  }

  void end() {
    if (ended) return;
    ended = true;
    if (rendering) vkCmdEndRendering(cb);
    if (end_label != nullptr) end_label(cb);
    if (end_stamp) {
      vkCmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, end_stamp->first->pool, end_stamp->second);
      keep.push_back(end_stamp->first);
    }
    full_barrier(cb);
    const std::lock_guard lock(encoder->mutex);
    for (auto& item : keep) encoder->keep.push_back(std::move(item));
    keep.clear();
  }
};

RenderPass::RenderPass(std::unique_ptr<PassState> state) : state_(std::move(state)) {}
RenderPass::RenderPass(RenderPass&&) noexcept = default;
RenderPass& RenderPass::operator=(RenderPass&&) noexcept = default;
RenderPass::~RenderPass() {
  if (state_) state_->end();
}
void RenderPass::end() { state_->end(); }
const PassTrace& RenderPass::trace() const { return state_->trace; }

void RenderPass::set_pipeline(const RenderPipeline& pipeline) { state_->set_pipeline(pipeline.state); }
void RenderPass::set_bind_group(std::uint32_t index, const std::optional<BindGroup>& group,
                                std::vector<std::uint32_t> dynamic_offsets) {
  state_->set_bind_group(index, group, std::move(dynamic_offsets));
}
void RenderPass::set_vertex_buffer(std::uint32_t slot, const std::optional<Buffer>& buffer, std::uint64_t offset) {
  auto& vertex = state_->vertex;
  std::erase_if(vertex, [&](const auto& b) { return b.slot == slot; });
  // Vulkan has no unbinding: a slot without a buffer keeps what it had until the next binding.
  if (!buffer) return;
  PassState::VertexBinding binding{slot, buffer->state, offset};
  state_->bind_vertex(binding);
  vertex.push_back(std::move(binding));
}
void RenderPass::set_immediates(std::uint32_t offset, std::span<const std::byte> data) {
  state_->set_immediates(offset, data);
}
void RenderPass::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
  const VkViewport viewport{x, y, width, height, min_depth, max_depth};
  vkCmdSetViewport(state_->cb, 0, 1, &viewport);
}
void RenderPass::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  const VkRect2D rect{{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}, {width, height}};
  vkCmdSetScissor(state_->cb, 0, 1, &rect);
}
void RenderPass::set_blend_constant(Color color) {
  const float constants[4] = {static_cast<float>(color.r), static_cast<float>(color.g), static_cast<float>(color.b),
                              static_cast<float>(color.a)};
  vkCmdSetBlendConstants(state_->cb, constants);
}
void RenderPass::draw(std::uint32_t first_vertex, std::uint32_t end_vertex, std::uint32_t first_instance,
                      std::uint32_t end_instance) {
  if (end_vertex <= first_vertex || end_instance <= first_instance) return;
  state_->prepare();
  if (!state_->pipeline) return;
  vkCmdDraw(state_->cb, end_vertex - first_vertex, end_instance - first_instance, first_vertex, first_instance);
  state_->trace.draws += 1;
}
void RenderPass::set_index_buffer(const Buffer& buffer, IndexFormat format, std::uint64_t offset) {
  state_->index = PassState::IndexBinding{buffer.state, offset,
                                          format == IndexFormat::Uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32};
  state_->bind_index();
}
void RenderPass::draw_indexed(std::uint32_t first_index, std::uint32_t end_index, std::int32_t base_vertex,
                              std::uint32_t first_instance, std::uint32_t end_instance) {
  if (end_index <= first_index || end_instance <= first_instance) return;
  state_->prepare();
  if (!state_->pipeline || !state_->index) return;
  vkCmdDrawIndexed(state_->cb, end_index - first_index, end_instance - first_instance, first_index, base_vertex,
                   first_instance);
  state_->trace.draws += 1;
}
void RenderPass::draw_indirect(const Buffer&, std::uint64_t) { refuse("indirect draws"); }
void RenderPass::write_timestamp(const QuerySet&, std::uint32_t) { refuse("timestamps"); }
void RenderPass::begin_occlusion_query(std::uint32_t) { refuse("occlusion queries"); }

ComputePass::ComputePass(std::unique_ptr<PassState> state) : state_(std::move(state)) {}
ComputePass::ComputePass(ComputePass&&) noexcept = default;
ComputePass& ComputePass::operator=(ComputePass&&) noexcept = default;
ComputePass::~ComputePass() {
  if (state_) state_->end();
}
void ComputePass::end() { state_->end(); }
const PassTrace& ComputePass::trace() const { return state_->trace; }
void ComputePass::set_pipeline(const ComputePipeline& pipeline) { state_->set_pipeline(pipeline.state); }
void ComputePass::set_bind_group(std::uint32_t index, const std::optional<BindGroup>& group,
                                 std::vector<std::uint32_t> dynamic_offsets) {
  state_->set_bind_group(index, group, std::move(dynamic_offsets));
}
void ComputePass::set_immediates(std::uint32_t offset, std::span<const std::byte> data) {
  state_->set_immediates(offset, data);
}
void ComputePass::dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  if (x == 0 || y == 0 || z == 0) return;
  state_->prepare();
  if (!state_->pipeline) return;
  vkCmdDispatch(state_->cb, x, y, z);
  state_->trace.draws += 1;
}
void ComputePass::dispatch_workgroups_indirect(const Buffer&, std::uint64_t) { refuse("indirect dispatches"); }
void ComputePass::write_timestamp(const QuerySet&, std::uint32_t) { refuse("timestamps inside passes"); }

namespace {

void timestamp(VkCommandBuffer cb, const QuerySetState& set, std::optional<std::uint32_t> index, KeepList& keep,
               const std::shared_ptr<QuerySetState>& holder) {
  if (!index) return;
  vkCmdWriteTimestamp2(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, set.pool, *index);
  keep.push_back(holder);
}

}  // namespace

RenderPass CommandEncoder::begin_render_pass(const RenderPassDescriptor& d) {
  if (d.depth_stencil_attachment) refuse("depth and stencil");
  if (d.color_attachments.size() > 4) refuse("more than four color attachments");
  auto pass = std::make_unique<PassState>();
  pass->encoder = state;
  pass->swaps = global_swaps();
  std::vector<VkRenderingAttachmentInfo> attachments;
  VkExtent2D extent{UINT32_MAX, UINT32_MAX};
  bool drawable = false;
  for (const auto& slot : d.color_attachments) {
    VkRenderingAttachmentInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    if (slot) {
      if (slot->resolve_target) refuse("multisample resolves");
      info.imageView = slot->view.state->view;
      info.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
      info.loadOp = slot->load == LoadOp::Clear  ? VK_ATTACHMENT_LOAD_OP_CLEAR
                    : slot->load == LoadOp::Load ? VK_ATTACHMENT_LOAD_OP_LOAD
                                                 : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      info.storeOp = slot->store == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
      info.clearValue.color.float32[0] = static_cast<float>(slot->clear_value.r);
      info.clearValue.color.float32[1] = static_cast<float>(slot->clear_value.g);
      info.clearValue.color.float32[2] = static_cast<float>(slot->clear_value.b);
      info.clearValue.color.float32[3] = static_cast<float>(slot->clear_value.a);
      extent.width = std::min(extent.width, slot->view.state->extent.width);
      extent.height = std::min(extent.height, slot->view.state->extent.height);
      pass->keep.push_back(slot->view.state);
      drawable = drawable || slot->view.state->texture->drawable;
    }
    attachments.push_back(info);
  }
  if (extent.width == UINT32_MAX) extent = {1, 1};
  const std::lock_guard lock(state->mutex);
  state->drawable = state->drawable || drawable;
  pass->cb = state->cb_locked();
  full_barrier(pass->cb);
  state->pass_labels.push_back(d.label);
  // Debuggers and the validation layer's messages name the pass.
  if (const auto& instance = *state->device->adapter->instance; instance.begin_label != nullptr && !d.label.empty()) {
    VkDebugUtilsLabelEXT label{};
    label.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT;
    label.pLabelName = d.label.c_str();
    instance.begin_label(pass->cb, &label);
    pass->end_label = instance.end_label;
  }
  if (d.timestamp_writes) {
    timestamp(pass->cb, *d.timestamp_writes->query_set.state, d.timestamp_writes->beginning_of_pass, pass->keep,
              d.timestamp_writes->query_set.state);
  }
  VkRenderingInfo rendering{};
  rendering.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
  rendering.renderArea = {{0, 0}, extent};
  if (d.render_area) {
    const auto& a = *d.render_area;
    const std::uint32_t x = std::min(a[0], extent.width);
    const std::uint32_t y = std::min(a[1], extent.height);
    rendering.renderArea = {{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)},
                            {std::min(a[2], extent.width - x), std::min(a[3], extent.height - y)}};
  }
  rendering.layerCount = 1;
  rendering.colorAttachmentCount = static_cast<std::uint32_t>(attachments.size());
  rendering.pColorAttachments = attachments.data();
  vkCmdBeginRendering(pass->cb, &rendering);
  pass->rendering = true;
  // WebGPU's defaults: the whole target.
  const VkViewport viewport{0, 0, static_cast<float>(extent.width), static_cast<float>(extent.height), 0, 1};
  vkCmdSetViewport(pass->cb, 0, 1, &viewport);
  const VkRect2D scissor = rendering.renderArea;
  vkCmdSetScissor(pass->cb, 0, 1, &scissor);
  const float zero[4] = {0, 0, 0, 0};
  vkCmdSetBlendConstants(pass->cb, zero);
  if (d.timestamp_writes && d.timestamp_writes->end_of_pass) {
    pass->end_stamp = std::make_shared<std::pair<std::shared_ptr<QuerySetState>, std::uint32_t>>(
        d.timestamp_writes->query_set.state, *d.timestamp_writes->end_of_pass);
  }
  return RenderPass(std::move(pass));
}

ComputePass CommandEncoder::begin_compute_pass(const ComputePassDescriptor& d) {
  auto pass = std::make_unique<PassState>();
  pass->encoder = state;
  pass->bind_point = VK_PIPELINE_BIND_POINT_COMPUTE;
  pass->swaps = global_swaps();
  const std::lock_guard lock(state->mutex);
  pass->cb = state->cb_locked();
  full_barrier(pass->cb);
  if (d.timestamp_writes) {
    timestamp(pass->cb, *d.timestamp_writes->query_set.state, d.timestamp_writes->beginning_of_pass, pass->keep,
              d.timestamp_writes->query_set.state);
    if (d.timestamp_writes->end_of_pass) {
      pass->end_stamp = std::make_shared<std::pair<std::shared_ptr<QuerySetState>, std::uint32_t>>(
          d.timestamp_writes->query_set.state, *d.timestamp_writes->end_of_pass);
    }
  }
  return ComputePass(std::move(pass));
}

void CommandEncoder::clear_buffer(const Buffer& buffer, std::uint64_t offset, std::optional<std::uint64_t> size) {
  const std::uint64_t length = size.value_or(buffer.size() - std::min(offset, buffer.size()));
  if (length == 0) return;
  auto backing = buffer.state->store.current_backing();
  const std::lock_guard lock(state->mutex);
  const VkCommandBuffer cb = state->cb_locked();
  full_barrier(cb);
  vkCmdFillBuffer(cb, backing->buffer, offset, length, 0);
  state->keep.push_back(std::move(backing));
}

void CommandEncoder::copy_buffer_to_buffer(const Buffer& source, std::uint64_t source_offset, const Buffer& destination,
                                           std::uint64_t destination_offset, std::optional<std::uint64_t> size) {
  const std::uint64_t length = size.value_or(source.size() - std::min(source_offset, source.size()));
  if (length == 0) return;
  auto from = source.state->store.current_backing();
  auto to = destination.state->store.current_backing();
  const std::lock_guard lock(state->mutex);
  const VkCommandBuffer cb = state->cb_locked();
  full_barrier(cb);
  const VkBufferCopy region{source_offset, destination_offset, length};
  vkCmdCopyBuffer(cb, from->buffer, to->buffer, 1, &region);
  state->keep.push_back(std::move(from));
  state->keep.push_back(std::move(to));
}

namespace {

struct RowLayout {
  std::uint32_t bytes_per_row;
  std::uint32_t rows_per_image;
  std::uint64_t bytes_per_image;
  BlockInfo block;
};

RowLayout rows_of(TextureFormat format, const TexelCopyBufferLayout& layout, Extent3d size) {
  auto block = block_info(format);
  if (!block) base::fatal("a copyable color format");
  RowLayout out{};
  out.block = *block;
  out.bytes_per_row = layout.bytes_per_row.value_or((size.width + block->width - 1) / block->width * block->bytes);
  out.rows_per_image = layout.rows_per_image.value_or(size.height);
  out.bytes_per_image =
      std::uint64_t{out.bytes_per_row} * ((out.rows_per_image + block->height - 1) / block->height);
  return out;
}

// One region per layer (one for a 3D texture, whose depth goes in the extent).
std::vector<VkBufferImageCopy> regions(const TextureState& texture, std::uint32_t mip_level, Origin3d origin,
                                       const TexelCopyBufferLayout& layout, Extent3d size, const RowLayout& rows) {
  std::vector<VkBufferImageCopy> out;
  const VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  const std::uint32_t row_length = rows.bytes_per_row / rows.block.bytes * rows.block.width;
  if (texture.dimension == TextureDimension::D3) {
    VkBufferImageCopy region{};
    region.bufferOffset = layout.offset;
    region.bufferRowLength = row_length;
    region.bufferImageHeight = rows.rows_per_image;
    region.imageSubresource = {aspect, mip_level, 0, 1};
    region.imageOffset = {static_cast<std::int32_t>(origin.x), static_cast<std::int32_t>(origin.y),
                          static_cast<std::int32_t>(origin.z)};
    region.imageExtent = {size.width, size.height, size.depth_or_array_layers};
    out.push_back(region);
    return out;
  }
  for (std::uint32_t k = 0; k < size.depth_or_array_layers; ++k) {
    VkBufferImageCopy region{};
    region.bufferOffset = layout.offset + k * rows.bytes_per_image;
    region.bufferRowLength = row_length;
    region.bufferImageHeight = rows.rows_per_image;
    region.imageSubresource = {aspect, mip_level, origin.z + k, 1};
    region.imageOffset = {static_cast<std::int32_t>(origin.x), static_cast<std::int32_t>(origin.y), 0};
    region.imageExtent = {size.width, size.height, 1};
    out.push_back(region);
  }
  return out;
}

}  // namespace

void copy_buffer_rows_to_texture(VkCommandBuffer cb, const Backing& source, const TextureState& texture,
                                 std::uint32_t mip_level, Origin3d origin, const TexelCopyBufferLayout& layout,
                                 Extent3d size) {
  const auto rows = rows_of(texture.format, layout, size);
  const auto list = regions(texture, mip_level, origin, layout, size, rows);
  full_barrier(cb);
  vkCmdCopyBufferToImage(cb, source.buffer, texture.image, VK_IMAGE_LAYOUT_GENERAL,
                         static_cast<std::uint32_t>(list.size()), list.data());
}

void CommandEncoder::copy_buffer_to_texture(const Buffer& source, const TexelCopyBufferLayout& layout,
                                            const Texture& destination, std::uint32_t mip_level, Origin3d origin,
                                            Extent3d size) {
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return;
  auto from = source.state->store.current_backing();
  const std::lock_guard lock(state->mutex);
  const VkCommandBuffer cb = state->cb_locked();
  copy_buffer_rows_to_texture(cb, *from, *destination.state, mip_level, origin, layout, size);
  state->keep.push_back(std::move(from));
  state->keep.push_back(destination.state);
}

std::vector<CommandEncoder::CopyRegion> CommandEncoder::copy_texture_to_buffer(
    const Texture& source, std::uint32_t mip_level, Origin3d origin, const Buffer& destination,
    const TexelCopyBufferLayout& layout, Extent3d size) {
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return {};
  const auto rows = rows_of(source.state->format, layout, size);
  const auto list = regions(*source.state, mip_level, origin, layout, size, rows);
  auto to = destination.state->store.current_backing();
  {
    const std::lock_guard lock(state->mutex);
    const VkCommandBuffer cb = state->cb_locked();
    full_barrier(cb);
    vkCmdCopyImageToBuffer(cb, source.state->image, VK_IMAGE_LAYOUT_GENERAL, to->buffer,
                           static_cast<std::uint32_t>(list.size()), list.data());
    state->keep.push_back(std::move(to));
    state->keep.push_back(source.state);
  }
  std::vector<CopyRegion> out;
  for (const auto& region : list) out.push_back({region.bufferOffset, rows.bytes_per_row});
  return out;
}

void CommandEncoder::copy_texture_to_texture(const Texture& source, std::uint32_t source_mip, Origin3d source_origin,
                                             const Texture& destination, std::uint32_t destination_mip,
                                             Origin3d destination_origin, Extent3d size) {
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return;
  const auto& from = *source.state;
  const auto& to = *destination.state;
  const bool from_3d = from.dimension == TextureDimension::D3;
  const bool to_3d = to.dimension == TextureDimension::D3;
  // A 3D texture counts as one slice whose depth goes in the extent; an array as the extent's depth.
  const std::uint32_t copies = std::min(from_3d ? 1 : size.depth_or_array_layers, to_3d ? 1 : size.depth_or_array_layers);
  std::vector<VkImageCopy> regions;
  for (std::uint32_t k = 0; k < copies; ++k) {
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, source_mip, from_3d ? 0 : source_origin.z + k, 1};
    region.srcOffset = {static_cast<std::int32_t>(source_origin.x), static_cast<std::int32_t>(source_origin.y),
                        from_3d ? static_cast<std::int32_t>(source_origin.z) : 0};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, destination_mip, to_3d ? 0 : destination_origin.z + k, 1};
    region.dstOffset = {static_cast<std::int32_t>(destination_origin.x), static_cast<std::int32_t>(destination_origin.y),
                        to_3d ? static_cast<std::int32_t>(destination_origin.z) : 0};
    region.extent = {size.width, size.height, from_3d && to_3d ? size.depth_or_array_layers : 1};
    regions.push_back(region);
  }
  const std::lock_guard lock(state->mutex);
  const VkCommandBuffer cb = state->cb_locked();
  full_barrier(cb);
  vkCmdCopyImage(cb, from.image, VK_IMAGE_LAYOUT_GENERAL, to.image, VK_IMAGE_LAYOUT_GENERAL,
                 static_cast<std::uint32_t>(regions.size()), regions.data());
  state->keep.push_back(source.state);
  state->keep.push_back(destination.state);
}

void CommandEncoder::resolve_query_set(const QuerySet& set, std::uint32_t first, std::uint32_t count,
                                       const Buffer& destination, std::uint64_t offset) {
  if (count == 0) return;
  auto to = destination.state->store.current_backing();
  const std::lock_guard lock(state->mutex);
  const VkCommandBuffer cb = state->cb_locked();
  full_barrier(cb);
  vkCmdCopyQueryPoolResults(cb, set.state->pool, first, count, to->buffer, offset, 8,
                            VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
  state->keep.push_back(std::move(to));
  state->keep.push_back(set.state);
}

void CommandEncoder::write_timestamp(const QuerySet&, std::uint32_t) { refuse("timestamps between passes"); }
void CommandEncoder::clear_texture(const Texture&) { refuse("clear_texture"); }

void CommandEncoder::map_after_submission(const Buffer& buffer, std::function<void(bool)> done) {
  const std::lock_guard lock(state->mutex);
  // The mapping waits for these commands, so it needs a command buffer to wait for.
  state->cb_locked();
  state->after.push_back([buffer, done = std::move(done)] { done(true); });
}

void CommandEncoder::on_work_done(std::function<void()> done) {
  const std::lock_guard lock(state->mutex);
  state->cb_locked();
  state->after.push_back(std::move(done));
}

bool CommandEncoder::recording() const {
  const std::lock_guard lock(state->mutex);
  return state->commands != nullptr;
}

std::vector<std::string> CommandEncoder::pass_labels() const {
  const std::lock_guard lock(state->mutex);
  return state->pass_labels;
}

CommandBuffer CommandEncoder::finish() {
  auto recorded = std::make_shared<RecordedState>();
  recorded->device = state->device;
  const std::lock_guard lock(state->mutex);
  if (state->commands) {
    full_barrier(state->commands->cb);
    check(vkEndCommandBuffer(state->commands->cb), "a Vulkan command buffer");
    // The open count moves with the commands to the command buffer.
    recorded->recorded =
        Recorded{std::move(state->commands), std::move(state->keep), std::move(state->after), state->drawable};
    state->commands.reset();
    state->keep.clear();
    state->after.clear();
    state->drawable = false;
  }
  return CommandBuffer{std::move(recorded)};
}

bool CommandBuffer::empty() const { return !state || !state->recorded; }

CommandEncoder Device::create_command_encoder(std::string label) const {
  auto encoder = std::make_shared<EncoderState>();
  encoder->device = state;
  encoder->label = std::move(label);
  return CommandEncoder{std::move(encoder)};
}

}  // namespace kivra::gpu::vk
