#include "kivra/render/render_into.hpp"

namespace kivra::render {

std::uint64_t render_into(const gpu::vk::Device& device, const gpu::vk::Queue& queue, HostedWindow& window,
                          const HostedTarget& target, const HostedFrame& frame) {
  const gpu::TextureFormat format = window.srgb_blend ? gpu::TextureFormat::Rgba8Unorm : gpu::TextureFormat::Rgba8UnormSrgb;
  if (!window.renderer) {
    window.renderer.emplace(device, format);
  } else if (window.renderer->format() != format) {
    window.renderer->set_format(device, format);
  }
  Renderer& renderer = *window.renderer;
  renderer.upload_images(device, queue, frame.pages);
  renderer.prepare_surfaces(device, queue, frame.surfaces, target.width, target.height);
  auto encoder = device.create_command_encoder("hosted window");
  renderer.prepare(device, queue, frame.resources, frame.instances, target.width, target.height);
  renderer.draw(encoder, window.srgb_blend ? target.linear_view : target.srgb_view, frame.clear);
  return renderer.submit(queue, std::move(encoder));
}

}  // namespace kivra::render
