#pragma once
// Straight-alpha window surfaces (translucent windows): the renderer draws the premultiplied
// composition into a texture of the surface's size, and one full-target pass divides colour by
// alpha into the surface's texture.

#include <cstdint>

#include "kivra/gpu/types.hpp"
#include "kivra/gpu/vk/device.hpp"
#include "kivra/gpu/vk/encoder.hpp"

namespace kivra::render::surface_alpha {

class AlphaSurface {
 public:
  AlphaSurface(const gpu::vk::Device& device, gpu::TextureFormat format, std::uint32_t width, std::uint32_t height);

  // Replaces the composition when the size (each side at least 1) changes.
  void resize(const gpu::vk::Device& device, std::uint32_t width, std::uint32_t height);
  // One pass on `target` that writes (rgb / a, a), or transparent black where a is 0.
  void draw(gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& target) const;

  // What the renderer draws into.
  const gpu::vk::TextureView& composition_view() const { return view_; }
  const gpu::vk::Texture& composition() const { return texture_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  gpu::TextureFormat format() const { return format_; }

 private:
  void make_composition(const gpu::vk::Device& device);

  gpu::vk::RenderPipeline pipeline_;
  gpu::vk::BindGroupLayout layout_;
  gpu::vk::Texture texture_;
  gpu::vk::TextureView view_;
  gpu::vk::BindGroup group_;
  std::uint32_t width_ = 1;
  std::uint32_t height_ = 1;
  gpu::TextureFormat format_;
};

}  // namespace kivra::render::surface_alpha
