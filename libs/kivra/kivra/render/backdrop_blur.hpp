#pragma once
// Frosted glass: what is already drawn under a backdrop-blur record (kind 13) is copied out,
// blurred through a dual-filter pyramid (a 13-tap downsample chain, then a 9-tap tent upsample
// chain that crossfades into the finer level so the blur width follows the radius smoothly) and
// composited back inside the record's rounded rectangle, cut by its clip, at its opacity.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kivra/gpu/vk/device.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/render/instance.hpp"

namespace kivra::render::backdrop_blur {

// The radius each level of the pyramid blurs by; level L serves radii up to kLevelRadii[L].
inline constexpr std::array<float, 7> kLevelRadii{1.58F, 4.53F, 9.62F, 19.51F, 39.15F, 78.36F, 156.2F};
inline constexpr std::uint32_t kMaxRecords = 4;
inline constexpr std::uint64_t kSlotBytes = 256;
inline constexpr std::uint64_t kBlockBytes = 2048;  // eight slots per record
inline constexpr std::uint64_t kLevelsBytes = kMaxRecords * kBlockBytes;
inline constexpr std::uint32_t kLevels = 7;

// One pass's record (64 bytes at a 256-byte slot).
struct Level {
  Vec4 w{};       // x: the coarser level's share in an up pass
  Vec4 region{};  // the region in the source's texture coordinates, every tap kept inside it
  Vec4 map{};     // source coordinates from target coordinates: uv * xy + zw
  Vec4 place{};   // the pyramid's window origin and extent in device pixels
};
static_assert(sizeof(Level) == 64);

// How a radius is blurred: the level the down chain stops at, the coarser level's share in the
// first up pass, and how far beyond the record the blur reads.
struct Choice {
  std::uint32_t level = 1;
  float share = 0.0F;
  float margin = 0.0F;
};
Choice choose(float radius);

// One planned record of a frame.
struct Record {
  std::array<float, 4> region{};  // left, top, right, bottom in window device pixels
  std::uint64_t ordinal = 0;      // its block of the levels buffer
  std::uint64_t level = 1;
  std::array<float, 2> origin{};  // the region's corner rounded down to 2^(level+1) pixels
  std::uint32_t index = 0;        // the record's place in the draw list
  float share = 0.0F;
};

struct FramePlan {
  std::vector<Record> records;      // sorted by index
  std::array<std::uint32_t, 2> need{};   // the pyramid's level-0 size the records need
  std::array<std::uint32_t, 2> bound{};  // the most the pyramid keeps for this target size
};
// Plans the first four backdrop-blur records among the frame's effect slots; a record whose
// region is empty is dropped but counts towards the four.
FramePlan plan(std::span<const std::pair<std::uint32_t, Instance>> slots, std::uint32_t width, std::uint32_t height);
// The pyramid's level-0 size: what the frame needs, keeping a larger current one up to the bound.
std::array<std::uint32_t, 2> pyramid_size(std::array<std::uint32_t, 2> need, std::array<std::uint32_t, 2> bound,
                                          std::optional<std::array<std::uint32_t, 2>> current);
// The levels buffer's bytes for the planned records: a 2,048-byte block per ordinal, from 0 to
// the last one; slot k of a block at k × 256 bytes.
std::vector<std::byte> levels(const FramePlan& plan, std::array<std::uint32_t, 2> pyramid, std::uint32_t width,
                          std::uint32_t height);
// The scissor of the pass that writes level k of a record (x, y, width, height in its texels).
std::array<std::uint32_t, 4> scissor(const Record& record, std::uint32_t k, std::array<std::uint32_t, 2> pyramid);

// The GPU side, one per renderer, made the first time a frame has a backdrop blur.
class BackdropBlur {
 public:
  BackdropBlur(const gpu::vk::Device& device, const gpu::vk::BindGroupLayout& uber_group);

  // The bind group that reads a format's backdrop copy, replacing the format's earlier one.
  void copy_group(const gpu::vk::Device& device, gpu::TextureFormat format, const gpu::vk::TextureView& copy);
  const gpu::vk::RenderPipeline& composite_pipeline(const gpu::vk::Device& device, gpu::TextureFormat format);
  const gpu::vk::RenderPipeline* find_composite(gpu::TextureFormat format) const;
  void ensure(const gpu::vk::Device& device, std::array<std::uint32_t, 2> need, std::array<std::uint32_t, 2> bound);
  std::optional<std::array<std::uint32_t, 2>> pyramid() const { return size_; }

  // The pyramid passes of one record, reading the format's copy; false (nothing recorded) when
  // the format has none. `source` names a picture that stays the same from frame to frame (the
  // desktop under the window, by its serial), whose blur the pyramid then keeps for `holds`.
  bool run(gpu::vk::CommandEncoder& encoder, gpu::TextureFormat format, const Record& record,
           std::optional<std::uint64_t> source = std::nullopt);
  // Whether the pyramid holds this record's blur of `source` from an earlier run, which a frame
  // that blurs the same pixels again composites without running the pyramid.
  bool holds(gpu::TextureFormat format, const Record& record, std::uint64_t source) const;
  const gpu::vk::BindGroup& result() const { return result_; }
  const gpu::vk::Buffer& levels_buffer() const { return levels_; }
  const Record* find(std::uint32_t index) const;

  std::vector<Record> frame;  // this frame's plan

 private:
  gpu::vk::BindGroup level_group(const gpu::vk::Device& device, const gpu::vk::TextureView& src,
                                 const gpu::vk::TextureView& fine) const;

  gpu::vk::BindGroupLayout level_layout_;
  gpu::vk::BindGroupLayout result_layout_;
  gpu::vk::PipelineLayout pyramid_layout_;
  gpu::vk::PipelineLayout composite_layout_;
  gpu::vk::RenderPipeline down_;
  gpu::vk::RenderPipeline up_;
  gpu::vk::ShaderModule composite_vertex_;
  gpu::vk::ShaderModule composite_fragment_;
  gpu::vk::Sampler sampler_;
  gpu::vk::Texture placeholder_;
  gpu::vk::TextureView placeholder_view_;
  gpu::vk::Buffer levels_;
  std::vector<std::pair<gpu::TextureFormat, gpu::vk::BindGroup>> copies_;
  std::vector<std::pair<gpu::TextureFormat, gpu::vk::RenderPipeline>> composites_;
  std::optional<std::array<std::uint32_t, 2>> size_;
  struct Kept {
    gpu::TextureFormat format;
    Record record;
    std::uint64_t source = 0;
  };
  std::optional<Kept> kept_;  // what the pyramid holds the blur of
  gpu::vk::Texture down_texture_;
  gpu::vk::Texture up_texture_;
  std::array<gpu::vk::TextureView, kLevels> down_views_;
  std::array<gpu::vk::TextureView, kLevels> up_views_;
  std::array<gpu::vk::BindGroup, kLevels> down_groups_;  // [k] reads down level k - 1 (k from 1)
  std::array<gpu::vk::BindGroup, kLevels> up_first_;     // [l]: coarser down l + 1, finer down l
  std::array<gpu::vk::BindGroup, kLevels> up_chain_;     // [l]: coarser up l + 1, finer down l
  gpu::vk::BindGroup result_;
};

}  // namespace kivra::render::backdrop_blur
