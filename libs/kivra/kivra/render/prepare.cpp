#include "kivra/render/renderer_state.hpp"

namespace kivra::render {

Renderer::State::State(const gpu::vk::Device& d, gpu::TextureFormat f) : device(d), format(f) {}

void Renderer::State::release() {
  batches.clear();
  retained.clear();
  device = {};
}

void Renderer::upload_images(const gpu::vk::Device&, const gpu::vk::Queue&, ImageAtlas&) {}

void Renderer::prepare(const gpu::vk::Device&, const gpu::vk::Queue&, PaintResources&,
                       std::span<const Instance> instances, std::uint32_t width, std::uint32_t height) {
  state_->retained.assign(instances.begin(), instances.end());
  state_->frame_width = width;
  state_->frame_height = height;
}

std::vector<LayerTargetInfo> Renderer::layer_targets() const { return {}; }
std::uint64_t Renderer::spare_bytes() const { return 0; }

}  // namespace kivra::render
