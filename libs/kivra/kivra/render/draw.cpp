#include "kivra/render/renderer_state.hpp"

namespace kivra::render {

void Renderer::draw(gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& target, const Vec4& clear) {
  gpu::vk::RenderPassColorAttachment attachment;
  attachment.view = target;
  attachment.load = gpu::LoadOp::Clear;
  attachment.clear_value = {clear[0], clear[1], clear[2], clear[3]};
  gpu::vk::RenderPassDescriptor descriptor;
  descriptor.label = "frame";
  descriptor.color_attachments.emplace_back(std::move(attachment));
  auto pass = encoder.begin_render_pass(descriptor);
}

void Renderer::draw_over(gpu::vk::CommandEncoder&, const gpu::vk::TextureView&) {}
void Renderer::draw_range(gpu::vk::RenderPass&, gpu::TextureFormat, std::uint32_t, std::uint32_t) {}
void Renderer::draw_target_range_with(gpu::vk::CommandEncoder&, const gpu::vk::TextureView&, gpu::TextureFormat,
                                      gpu::LoadOp, gpu::StoreOp, std::uint32_t, std::uint32_t, const EffectCallback&) {}
void Renderer::encode_layers(gpu::vk::CommandEncoder&) {}
void Renderer::set_format(const gpu::vk::Device&, gpu::TextureFormat format) { state_->format = format; }
void Renderer::add_format(const gpu::vk::Device&, gpu::TextureFormat) {}
void Renderer::write_buffer(const gpu::vk::Device&, const gpu::vk::Queue& queue, gpu::vk::CommandEncoder&,
                            const gpu::vk::Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data) {
  queue.write_buffer(buffer, offset, data);
}
void Renderer::before_submit(gpu::vk::CommandEncoder&) {}
std::uint64_t Renderer::submit(const gpu::vk::Queue& queue, gpu::vk::CommandEncoder&& encoder) {
  return queue.submit({encoder.finish()});
}

}  // namespace kivra::render
