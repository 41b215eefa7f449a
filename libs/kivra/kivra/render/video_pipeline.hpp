#pragma once
// The "video" pipelines that draw imported frames (camera, screen and movie frames) into a Kivra
// frame: one quad per video node with its own uniform block and plane textures. The shader
// converts RGB or two-plane YCbCr to premultiplied linear colour, places and orients the frame,
// filters it in linear light and cuts it by the node's corners and the clip.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kivra/gpu/vk/device.hpp"
#include "kivra/render/instance.hpp"

namespace kivra::native_surface::pipeline {

using render::Vec4;

// One draw's uniform block (nine 16-byte fields).
struct Uniforms {
  Vec4 viewport{};  // target size, target window origin
  Vec4 node{};      // the node's rectangle in window pixels
  Vec4 image{};     // the placed frame's rectangle
  Vec4 radii{};     // the node's corners: top-left, top-right, bottom-right, bottom-left
  Vec4 clip = render::kNoClip;
  std::array<std::uint32_t, 4> fade{};  // the packed clip words, as an instance's
  Vec4 color{0, 0, 0, 1};  // encoding (0 RGB, 1 YCbCr video range, 2 full range), matrix (1 BT.709), transfer (0 sRGB, 1 BT.709, 2 linear), opacity
  Vec4 sampling{};  // texel-exact, source size in texels, mirror
  Vec4 orient{1, 0, 0, 1};  // displayed image to buffer space
};
static_assert(sizeof(Uniforms) == 144);

// How many linear taps a shrunk frame averages per axis: one per source texel a target pixel
// covers, at most 8.
std::array<std::uint32_t, 2> taps(std::array<float, 2> source_texels, std::array<float, 2> shown_size);

// The layout of a video draw's group 0: the uniform block, the two planes and the sampler.
gpu::vk::BindGroupLayout bind_group_layout(const gpu::vk::Device& device);

// A "video" pipeline for a target format, over (premultiplied) or additive.
gpu::vk::RenderPipeline make_pipeline(const gpu::vk::Device& device, const gpu::vk::BindGroupLayout& layout,
                                      gpu::TextureFormat format, bool additive);

// The pipelines of the formats drawn to: the main one, one per other format made on first ask,
// and one additive pipeline for one format at a time.
class VideoPipelines {
 public:
  VideoPipelines(const gpu::vk::Device& device, gpu::vk::BindGroupLayout layout, gpu::TextureFormat main);

  const gpu::vk::RenderPipeline& over(gpu::TextureFormat format);
  const gpu::vk::RenderPipeline& additive(gpu::TextureFormat format);
  std::optional<gpu::TextureFormat> additive_format() const;
  // The pipelines made so far, none when the format has none yet.
  const gpu::vk::RenderPipeline* find_over(gpu::TextureFormat format) const;
  const gpu::vk::RenderPipeline* find_additive(gpu::TextureFormat format) const;
  std::uint32_t made() const { return made_; }

 private:
  gpu::vk::Device device_;
  gpu::vk::BindGroupLayout layout_;
  gpu::TextureFormat main_format_;
  gpu::vk::RenderPipeline main_;
  std::vector<std::pair<gpu::TextureFormat, gpu::vk::RenderPipeline>> others_;
  std::optional<std::pair<gpu::TextureFormat, gpu::vk::RenderPipeline>> additive_;
  std::uint32_t made_ = 0;
};

}  // namespace kivra::native_surface::pipeline
