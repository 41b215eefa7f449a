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

void Renderer::prepare_surfaces(const gpu::vk::Device& device, const gpu::vk::Queue& queue,
                                std::span<const SurfaceDraw> surfaces, std::uint32_t width, std::uint32_t height) {
  State& s = *state_;
  s.frame_width = width;
  s.frame_height = height;
  if (!s.surfaces) {
    if (surfaces.empty()) return;
    s.surfaces = std::make_unique<native_surface::pipeline::SurfaceRenderer>(device, s.format);
    s.surfaces->attach_staging(s.upload_belt());
    for (const auto& [format, pipeline] : s.extra_pipelines) s.surfaces->add_format(device, format);
  }
  // A target without sRGB encoding gets the pictures' encoded colours, as the records' are.
  s.surfaces->set_encoded_output(s.not_srgb);
  s.surfaces->prepare(device, queue, surfaces, width, height);
}

const native_surface::pipeline::SurfaceRenderer* Renderer::surface_renderer() const { return state_->surfaces.get(); }
native_surface::pipeline::SurfaceRenderer* Renderer::surface_renderer() { return state_->surfaces.get(); }

void Renderer::set_spring_time(std::uint32_t seconds, float fraction) {
  state_->spring_time = std::array{static_cast<float>(seconds), fraction};
}

void Renderer::release() {
  state_->surfaces.reset();
  state_->release();
}

}  // namespace kivra::render
