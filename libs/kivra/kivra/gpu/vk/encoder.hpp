#pragma once
// Command encoding on Kivra's Vulkan backend: transfers, render and compute passes with lazily
// bound groups, and the finished command buffer the queue submits.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivra/gpu/vk/device.hpp"

namespace kivra::gpu::vk {

struct EncoderState;

enum class IndexFormat : std::uint8_t { Uint16, Uint32 };
struct PassState;

struct RenderPassColorAttachment {
  TextureView view;
  LoadOp load = LoadOp::Clear;
  Color clear_value;
  StoreOp store = StoreOp::Store;
  std::optional<TextureView> resolve_target;
};
struct PassTimestampWrites {
  QuerySet query_set;
  std::optional<std::uint32_t> beginning_of_pass;
  std::optional<std::uint32_t> end_of_pass;
};
struct RenderPassDescriptor {
  std::string label;
  std::vector<std::optional<RenderPassColorAttachment>> color_attachments;
  bool depth_stencil_attachment = false;
  std::optional<PassTimestampWrites> timestamp_writes;
  // The part of the attachments the pass touches (x, y, width, height); none: all of them. A
  // clear clears only this part, and the rest keeps what the attachments held.
  std::optional<std::array<std::uint32_t, 4>> render_area;
};
struct ComputePassDescriptor {
  std::string label;
  std::optional<PassTimestampWrites> timestamp_writes;
};

// What a pass has sent to the GPU so far, for callers that check the lazy binding.
struct PassTrace {
  std::vector<std::uint32_t> group_binds;  // group indices, in the order they were bound
  std::uint32_t draws = 0;                 // draws or dispatches
  std::uint32_t immediate_sends = 0;
  std::uint32_t pipeline_binds = 0;
  std::vector<std::uint8_t> immediates;     // the immediate bytes as last sent
};

class RenderPass {
 public:
  RenderPass(RenderPass&&) noexcept;
  RenderPass& operator=(RenderPass&&) noexcept;
  ~RenderPass();

  void set_pipeline(const RenderPipeline& pipeline);
  void set_bind_group(std::uint32_t index, const std::optional<BindGroup>& group,
                      std::vector<std::uint32_t> dynamic_offsets = {});
  void set_vertex_buffer(std::uint32_t slot, const std::optional<Buffer>& buffer, std::uint64_t offset = 0);
  void set_index_buffer(const Buffer& buffer, IndexFormat format, std::uint64_t offset = 0);
  void set_immediates(std::uint32_t offset, std::span<const std::byte> data);
  void set_viewport(float x, float y, float width, float height, float min_depth, float max_depth);
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
  void set_blend_constant(Color color);
  // Half-open ranges; an empty one draws nothing.
  void draw(std::uint32_t first_vertex, std::uint32_t end_vertex, std::uint32_t first_instance,
            std::uint32_t end_instance);
  // Nothing without an index buffer.
  void draw_indexed(std::uint32_t first_index, std::uint32_t end_index, std::int32_t base_vertex,
                    std::uint32_t first_instance, std::uint32_t end_instance);
  void draw_indirect(const Buffer& buffer, std::uint64_t offset);
  void write_timestamp(const QuerySet& set, std::uint32_t index);
  void begin_occlusion_query(std::uint32_t index);
  void insert_debug_marker(std::string_view) {}
  const PassTrace& trace() const;
  // Ends the pass; dropping it does the same.
  void end();

 private:
  friend class CommandEncoder;
  explicit RenderPass(std::unique_ptr<PassState> state);
  std::unique_ptr<PassState> state_;
};

class ComputePass {
 public:
  ComputePass(ComputePass&&) noexcept;
  ComputePass& operator=(ComputePass&&) noexcept;
  ~ComputePass();

  void set_pipeline(const ComputePipeline& pipeline);
  void set_bind_group(std::uint32_t index, const std::optional<BindGroup>& group,
                      std::vector<std::uint32_t> dynamic_offsets = {});
  void set_immediates(std::uint32_t offset, std::span<const std::byte> data);
  void dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z);
  void dispatch_workgroups_indirect(const Buffer& buffer, std::uint64_t offset);
  void write_timestamp(const QuerySet& set, std::uint32_t index);
  const PassTrace& trace() const;
  void end();

 private:
  friend class CommandEncoder;
  explicit ComputePass(std::unique_ptr<PassState> state);
  std::unique_ptr<PassState> state_;
};

struct RecordedState;

class CommandBuffer {
 public:
  // Whether the encoder recorded anything (else there is no Vulkan command buffer).
  bool empty() const;

  std::shared_ptr<RecordedState> state;
};

class CommandEncoder {
 public:
  void clear_buffer(const Buffer& buffer, std::uint64_t offset, std::optional<std::uint64_t> size = std::nullopt);
  void copy_buffer_to_buffer(const Buffer& source, std::uint64_t source_offset, const Buffer& destination,
                             std::uint64_t destination_offset, std::optional<std::uint64_t> size = std::nullopt);
  void copy_buffer_to_texture(const Buffer& source, const TexelCopyBufferLayout& layout, const Texture& destination,
                              std::uint32_t mip_level, Origin3d origin, Extent3d size);
  // Returns the copies recorded, one per layer (one for a 3D texture), as (buffer offset, rows).
  struct CopyRegion {
    std::uint64_t buffer_offset = 0;
    std::uint32_t bytes_per_row = 0;
  };
  std::vector<CopyRegion> copy_texture_to_buffer(const Texture& source, std::uint32_t mip_level, Origin3d origin,
                                                 const Buffer& destination, const TexelCopyBufferLayout& layout,
                                                 Extent3d size);
  // One slice at a time, as many as the smaller of the two textures' slice counts.
  void copy_texture_to_texture(const Texture& source, std::uint32_t source_mip, Origin3d source_origin,
                               const Texture& destination, std::uint32_t destination_mip,
                               Origin3d destination_origin, Extent3d size);
  void resolve_query_set(const QuerySet& set, std::uint32_t first, std::uint32_t count, const Buffer& destination,
                         std::uint64_t offset);
  RenderPass begin_render_pass(const RenderPassDescriptor& descriptor);
  ComputePass begin_compute_pass(const ComputePassDescriptor& descriptor = {});
  void write_timestamp(const QuerySet& set, std::uint32_t index);
  void clear_texture(const Texture& texture);
  void insert_debug_marker(std::string_view) {}
  void push_debug_group(std::string_view) {}
  void pop_debug_group() {}
  // Maps `buffer` for writing once the command buffer this encoder finishes into has run:
  // `done(true)` at the first poll after that. Dropped unrun (the command buffer never submitted),
  // the callback is released without being called.
  void map_after_submission(const Buffer& buffer, std::function<void(bool)> done);
  // Runs `done` at the first poll after the command buffer this encoder finishes into has run;
  // dropped unrun when it is never submitted.
  void on_work_done(std::function<void()> done);
  // Whether a Vulkan command buffer exists yet (the first command makes one).
  bool recording() const;
  // The labels of the render passes begun so far, in order. With VK_EXT_debug_utils enabled each
  // pass's commands also sit in a debug label of that name.
  std::vector<std::string> pass_labels() const;
  CommandBuffer finish();

  std::shared_ptr<EncoderState> state;
};

}  // namespace kivra::gpu::vk
