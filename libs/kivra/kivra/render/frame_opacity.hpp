#pragma once
// A whole frame's opacity, for a surface the compositor cannot fade (a Wayland layer surface has
// no opacity of its own): one full-target pass scales the premultiplied frame, colour and alpha
// alike, as a compositor's window opacity would.

#include "kivra/gpu/types.hpp"
#include "kivra/gpu/vk/device.hpp"
#include "kivra/gpu/vk/encoder.hpp"

namespace kivra::render::frame_opacity {

class OpacityPass {
 public:
  OpacityPass(const gpu::vk::Device& device, gpu::TextureFormat format);

  gpu::TextureFormat format() const { return format_; }
  // Scales what `target` holds by `opacity` (clamped to [0, 1]); 1 leaves it as it is.
  void draw(gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& target, float opacity) const;

 private:
  gpu::vk::RenderPipeline pipeline_;
  gpu::TextureFormat format_;
};

}  // namespace kivra::render::frame_opacity
