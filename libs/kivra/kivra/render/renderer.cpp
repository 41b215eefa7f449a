#include "kivra/render/renderer.hpp"

#include "kivra/render/renderer_state.hpp"

namespace kivra::render {

Renderer::Renderer(const gpu::vk::Device& device, gpu::TextureFormat format)
    : state_(std::make_unique<State>(device, format)) {}
Renderer::Renderer(const gpu::vk::Device& device, gpu::TextureFormat format, std::span<const PipelineAhead> ahead)
    : state_(std::make_unique<State>(device, format, nullptr, ahead)) {}
Renderer::Renderer(const gpu::vk::Device& device, gpu::TextureFormat format, const GpuSprings& springs)
    : state_(std::make_unique<State>(device, format, &springs)) {}
Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;
Renderer::~Renderer() = default;

gpu::TextureFormat Renderer::format() const { return state_->format; }
const UploadCounters& Renderer::counters() const { return state_->counters; }
std::span<const Batch> Renderer::batches() const { return state_->batches; }
std::uint32_t Renderer::pipelines_made() const { return state_->pipelines_made; }
void Renderer::settle_pipelines() { state_->settle_ahead(); }

void Renderer::after_next_frame() { state_->first_submission.reset(); }

void Renderer::set_backdrop_under(const gpu::vk::Device& device, const gpu::vk::Queue& queue,
                                  std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height) {
  State& s = *state_;
  s.under_given = true;
  const gpu::TextureFormat f = s.format;
  const bool bgra_order = f == gpu::TextureFormat::Bgra8Unorm || f == gpu::TextureFormat::Bgra8UnormSrgb;
  const bool rgba_order = f == gpu::TextureFormat::Rgba8Unorm || f == gpu::TextureFormat::Rgba8UnormSrgb;
  if (width == 0 || height == 0 || bgra.size() < std::size_t(width) * height * 4 || !(bgra_order || rgba_order)) {
    s.under.reset();
    return;
  }
  if (!s.under || s.under->format != f || s.under->width != width || s.under->height != height) {
    gpu::TextureDescriptor descriptor;
    descriptor.label = "backdrop under the window";
    descriptor.size = {width, height, 1};
    descriptor.format = f;
    descriptor.usage = gpu::usage::COPY_DST | gpu::usage::COPY_SRC;
    s.under = State::Under{f, device.create_texture(descriptor), width, height};
  }
  // X's pixels carry no alpha: the desktop is opaque. The bytes are the screen's encoded values,
  // as the target's are, whichever of the two byte orders it takes.
  std::vector<std::uint8_t> texels(bgra.begin(), bgra.begin() + std::ptrdiff_t(std::size_t(width) * height * 4));
  for (std::size_t i = 0; i < texels.size(); i += 4) {
    if (rgba_order) std::swap(texels[i], texels[i + 2]);
    texels[i + 3] = 255;
  }
  queue.write_texture(s.under->texture, 0, {0, 0, 0}, std::as_bytes(std::span(texels)), {0, width * 4, height},
                      {width, height, 1});
}

void Renderer::clear_backdrop_under() {
  state_->under.reset();
  state_->under_given = true;
}
bool Renderer::has_backdrop_under() const { return state_->under.has_value(); }

void Renderer::prepare_surfaces(const gpu::vk::Device& device, const gpu::vk::Queue& queue,
                                std::span<const SurfaceDraw> surfaces, std::uint32_t width, std::uint32_t height) {
  State& s = *state_;
  s.make_frame_objects();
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

void Renderer::shed() {
  state_->surfaces.reset();
  auto kept = std::make_unique<State>(std::move(*state_), State::Compiled{});
  state_->release();
  state_ = std::move(kept);
}

}  // namespace kivra::render
