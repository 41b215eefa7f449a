#pragma once
// What a headless run draws its frames into: the renderer, the offscreen target that is read
// back and, for a transparent window, the alpha surface that turns the premultiplied result into
// straight alpha. All three share one format, RGBA 8-bit sRGB or, when the runtime writes sRGB
// colour itself, RGBA 8-bit plain, and switch together when the runtime's choice changes.

#include <cstdint>
#include <optional>

#include "kivra/gpu/types.hpp"
#include "kivra/gpu/vk/device.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/render/surface_alpha.hpp"

namespace kivra::tooling::headless {

// The target format for a runtime that writes sRGB colour itself (plain) or leaves the
// conversion to the target (sRGB).
gpu::TextureFormat frame_format(bool srgb_output);

class FrameTargets {
 public:
  FrameTargets(const gpu::vk::Device& device, bool srgb_output, bool transparent, std::uint32_t width,
               std::uint32_t height);

  // Brings every target to the format for `srgb_output`: true when it changed. The targets it
  // replaces must be idle on the device.
  bool follow(const gpu::vk::Device& device, bool srgb_output);

  gpu::TextureFormat format() const { return format_; }
  render::Renderer& renderer() { return renderer_; }
  // The target the read-back copies.
  const render::Offscreen& target() const { return target_; }
  // What the frame's content is drawn into: the alpha surface's composition when there is one.
  const gpu::vk::TextureView& draw_view() const { return alpha_ ? alpha_->composition_view() : target_.view; }
  // Ends the frame: the alpha surface's pass into the target, when there is one.
  void finish(gpu::vk::CommandEncoder& encoder) const;

 private:
  gpu::TextureFormat format_;
  render::Renderer renderer_;
  render::Offscreen target_;
  std::optional<render::surface_alpha::AlphaSurface> alpha_;
};

}  // namespace kivra::tooling::headless
