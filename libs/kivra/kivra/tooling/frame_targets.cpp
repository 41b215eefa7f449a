#include "kivra/tooling/frame_targets.hpp"

namespace kivra::tooling::headless {

gpu::TextureFormat frame_format(bool srgb_output) {
  return srgb_output ? gpu::TextureFormat::Rgba8Unorm : gpu::TextureFormat::Rgba8UnormSrgb;
}

FrameTargets::FrameTargets(const gpu::vk::Device& device, bool srgb_output, bool transparent, std::uint32_t width,
                           std::uint32_t height)
    : format_(frame_format(srgb_output)),
      renderer_(device, format_),
      target_(render::Offscreen::with_format(device, width, height, format_)) {
  if (transparent) alpha_.emplace(device, format_, width, height);
}

bool FrameTargets::follow(const gpu::vk::Device& device, bool srgb_output) {
  const gpu::TextureFormat format = frame_format(srgb_output);
  if (format == format_) return false;
  format_ = format;
  renderer_.set_format(device, format);
  target_ = render::Offscreen::with_format(device, target_.width, target_.height, format);
  if (alpha_) alpha_.emplace(device, format, target_.width, target_.height);
  return true;
}

void FrameTargets::finish(gpu::vk::CommandEncoder& encoder) const {
  if (alpha_) alpha_->draw(encoder, target_.view);
}

}  // namespace kivra::tooling::headless
