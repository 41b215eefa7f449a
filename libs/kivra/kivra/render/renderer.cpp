#include "kivra/render/renderer.hpp"

#include "kivra/render/renderer_state.hpp"

namespace kivra::render {

Renderer::Renderer(const gpu::vk::Device& device, gpu::TextureFormat format)
    : state_(std::make_unique<State>(device, format)) {}
Renderer::Renderer(const gpu::vk::Device& device, gpu::TextureFormat format, const GpuSprings& springs)
    : state_(std::make_unique<State>(device, format, &springs)) {}
Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;
Renderer::~Renderer() = default;

gpu::TextureFormat Renderer::format() const { return state_->format; }
const UploadCounters& Renderer::counters() const { return state_->counters; }
std::span<const Batch> Renderer::batches() const { return state_->batches; }
std::uint32_t Renderer::pipelines_made() const { return state_->pipelines_made; }

void Renderer::prepare_surfaces(const gpu::vk::Device&, const gpu::vk::Queue&, std::span<const SurfaceDraw>,
                                std::uint32_t width, std::uint32_t height) {
  // No native surfaces are drawn yet; the frame size is all this step keeps.
  state_->frame_width = width;
  state_->frame_height = height;
}

void Renderer::set_spring_time(std::uint32_t seconds, float fraction) {
  state_->spring_time = std::array{static_cast<float>(seconds), fraction};
}

void Renderer::release() { state_->release(); }

}  // namespace kivra::render
