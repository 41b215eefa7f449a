#include "kivra/tooling/desktop_composite.hpp"

#include <algorithm>
#include <cmath>

#include "desktop_frag.h"
#include "desktop_vert.h"

namespace kivra::desktop::composite {

namespace {

constexpr gpu::TextureFormat kOutput = gpu::TextureFormat::Rgba8UnormSrgb;
// The masks keep one channel of coverage; the GPU layer's half-float format has four, of which
// the red one is used.
constexpr gpu::TextureFormat kMask = gpu::TextureFormat::Rgba16Float;

// The vertex and fragment variants of the one shader pair.
enum class Vertex : int { full = 0, window = 1, shadow = 2 };
enum class Fragment : int { backdrop = 0, window = 1, mask = 2, blur_x = 3, blur_y = 4, shadow = 5 };

gpu::vk::BindGroup group_of(const gpu::vk::Device& device, const gpu::vk::BindGroupLayout& layout,
                            const gpu::vk::Buffer& uniforms, const gpu::vk::TextureView& view,
                            const gpu::vk::Sampler& sampler) {
  gpu::vk::BindGroupDescriptor descriptor;
  descriptor.label = "desktop";
  descriptor.layout = layout;
  descriptor.entries = {{0, gpu::vk::BufferBinding{uniforms, 0, sizeof(Uniforms)}}, {1, view}, {2, sampler}};
  return device.create_bind_group(descriptor);
}

gpu::vk::Buffer uniform_buffer(const gpu::vk::Device& device) {
  gpu::BufferDescriptor descriptor;
  descriptor.label = "desktop window";
  descriptor.size = sizeof(Uniforms);
  descriptor.usage = gpu::buffer_usage::UNIFORM | gpu::buffer_usage::COPY_DST;
  return device.create_buffer(descriptor);
}

gpu::vk::Texture texture_of(const gpu::vk::Device& device, const char* label, std::uint32_t width, std::uint32_t height,
                            gpu::TextureFormat format, std::uint32_t usage, std::vector<gpu::TextureFormat> views = {}) {
  gpu::TextureDescriptor descriptor;
  descriptor.label = label;
  descriptor.size = {std::max(width, 1U), std::max(height, 1U), 1};
  descriptor.format = format;
  descriptor.usage = usage;
  descriptor.view_formats = std::move(views);
  return device.create_texture(descriptor);
}

void run_pass(gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& target, std::array<std::uint32_t, 2> size,
              const gpu::vk::RenderPipeline& pipeline, const gpu::vk::BindGroup& group) {
  gpu::vk::RenderPassColorAttachment attachment;
  attachment.view = target;
  attachment.load = gpu::LoadOp::Clear;
  attachment.clear_value = {0, 0, 0, 0};
  gpu::vk::RenderPassDescriptor descriptor;
  descriptor.label = "desktop shadow";
  descriptor.color_attachments.emplace_back(std::move(attachment));
  auto pass = encoder.begin_render_pass(descriptor);
  pass.set_viewport(0, 0, static_cast<float>(size[0]), static_cast<float>(size[1]), 0, 1);
  pass.set_pipeline(pipeline);
  pass.set_bind_group(0, group);
  pass.draw(0, 3, 0, 1);
  pass.end();
}

std::uint32_t quarter_up(std::uint32_t pixels) { return (pixels >> 2) + ((pixels & 3U) != 0 ? 1 : 0); }

}  // namespace

MaskGeometry mask_geometry(std::uint32_t width, std::uint32_t height, float scale) {
  MaskGeometry g;
  g.d = static_cast<std::uint32_t>(std::ceil(static_cast<double>(scale) * 14.0 * 3.0 * 0.25));
  g.pad = 4 * g.d;
  g.mask_size = {quarter_up(width + 2 * g.pad), quarter_up(height + 2 * g.pad)};
  return g;
}

Uniforms uniforms(const Placed& window, std::array<std::uint32_t, 2> out_size, const MaskGeometry& geometry, float scale) {
  Uniforms u;
  u.origin = window.origin_px;
  u.size = {static_cast<float>(window.width), static_cast<float>(window.height)};
  u.out_size = {static_cast<float>(out_size[0]), static_cast<float>(out_size[1])};
  // A focused window's shadow falls 14 points with a 14-point deviation at half opacity; the
  // others' 5 points with 6 at 0.32.
  u.shadow_offset = {0.0F, (window.focused ? 14.0F : 5.0F) * scale};
  u.mask_size = {static_cast<float>(geometry.mask_size[0]), static_cast<float>(geometry.mask_size[1])};
  u.radius = window.radius_points * scale;
  u.pad = static_cast<float>(geometry.pad);
  u.sigma = (window.focused ? 14.0F : 6.0F) * scale * 0.25F;
  u.opacity = window.focused ? 0.5F : 0.32F;
  return u;
}

WindowTarget::WindowTarget(const gpu::vk::Device& device, const Compositor& compositor, std::uint32_t width,
                           std::uint32_t height, float scale)
    : width_(width), height_(height), geometry_(mask_geometry(width, height, scale)) {
  texture_ = texture_of(device, "desktop window", width, height, kOutput,
                        gpu::usage::RENDER_ATTACHMENT | gpu::usage::TEXTURE_BINDING, {gpu::TextureFormat::Rgba8Unorm});
  view_ = texture_.create_view();
  gpu::TextureViewDescriptor linear;
  linear.label = "desktop window";
  linear.format = gpu::TextureFormat::Rgba8Unorm;
  linear_view_ = texture_.create_view(linear);
  uniforms_ = uniform_buffer(device);
  for (Mask* mask : {&a_, &b_}) {
    mask->texture = texture_of(device, "desktop shadow", geometry_.mask_size[0], geometry_.mask_size[1], kMask,
                               gpu::usage::RENDER_ATTACHMENT | gpu::usage::TEXTURE_BINDING);
    mask->view = mask->texture.create_view();
    mask->group = group_of(device, compositor.layout_, uniforms_, mask->view, compositor.sampler_);
  }
  group_ = group_of(device, compositor.layout_, uniforms_, view_, compositor.sampler_);
}

Compositor::Compositor(const gpu::vk::Device& device, const gpu::vk::Queue& queue, std::span<const std::uint8_t> backdrop,
                       std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height) {
  using gpu::BindGroupLayoutEntry;
  using gpu::BindingKind;
  layout_ = device.create_bind_group_layout({
      BindGroupLayoutEntry{0, gpu::stage::VERTEX | gpu::stage::FRAGMENT, BindingKind::UniformBuffer, false, std::nullopt},
      BindGroupLayoutEntry{1, gpu::stage::FRAGMENT, BindingKind::SampledTexture, false, std::nullopt},
      BindGroupLayoutEntry{2, gpu::stage::FRAGMENT, BindingKind::Sampler, false, std::nullopt},
  });
  gpu::vk::PipelineLayoutDescriptor layout_descriptor;
  layout_descriptor.label = "desktop";
  layout_descriptor.bind_group_layouts = {layout_};
  pipeline_layout_ = device.create_pipeline_layout(layout_descriptor);
  gpu::SamplerDescriptor shadow;
  shadow.label = "desktop shadow";
  shadow.mag_filter = gpu::FilterMode::Linear;
  shadow.min_filter = gpu::FilterMode::Linear;
  sampler_ = device.create_sampler(shadow);

  backdrop_ = texture_of(device, "desktop backdrop", width, height, kOutput,
                         gpu::usage::TEXTURE_BINDING | gpu::usage::COPY_DST);
  gpu::TexelCopyBufferLayout rows;
  rows.bytes_per_row = std::max(width, 1U) * 4;
  rows.rows_per_image = std::max(height, 1U);
  queue.write_texture(backdrop_, 0, {}, std::as_bytes(backdrop), rows, {std::max(width, 1U), std::max(height, 1U), 1});
  backdrop_view_ = backdrop_.create_view();
  // Never written: the backdrop pass reads nothing of it.
  zero_ = uniform_buffer(device);
  backdrop_group_ = group_of(device, layout_, zero_, backdrop_view_, sampler_);

  const auto vertex = device.create_shader_module(desktop_vert, "desktop");
  const auto fragment = device.create_shader_module(desktop_frag, "desktop");
  const gpu::BlendComponent over{gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add};
  const auto pipeline = [&](Vertex v, Fragment f, gpu::TextureFormat format, bool blended) {
    gpu::vk::RenderPipelineDescriptor descriptor;
    descriptor.label = "desktop";
    descriptor.layout = pipeline_layout_;
    descriptor.vertex = {vertex, std::nullopt, {{"MODE", static_cast<double>(v)}}};
    gpu::ColorTargetState color;
    color.format = format;
    if (blended) color.blend = gpu::BlendState{over, over};
    descriptor.fragment = gpu::vk::FragmentState{{fragment, std::nullopt, {{"MODE", static_cast<double>(f)}}}, {color}};
    descriptor.topology = gpu::PrimitiveTopology::TriangleList;
    return device.create_render_pipeline(descriptor);
  };
  blur_x_pipeline_ = pipeline(Vertex::full, Fragment::blur_x, kMask, false);
  blur_y_pipeline_ = pipeline(Vertex::full, Fragment::blur_y, kMask, false);
  backdrop_pipeline_ = pipeline(Vertex::full, Fragment::backdrop, kOutput, false);
  window_pipeline_ = pipeline(Vertex::window, Fragment::window, kOutput, true);
  shadow_pipeline_ = pipeline(Vertex::shadow, Fragment::shadow, kOutput, true);
  mask_pipeline_ = pipeline(Vertex::full, Fragment::mask, kMask, false);
}

void Compositor::encode(gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& output,
                        const std::vector<DrawEntry>& list, const std::vector<std::optional<WindowTarget>>& targets) const {
  for (const auto& [index, shadow] : list) {
    if (!shadow) continue;
    const WindowTarget& t = *targets.at(index);
    run_pass(encoder, t.a_.view, t.geometry_.mask_size, mask_pipeline_, t.group_);
    run_pass(encoder, t.b_.view, t.geometry_.mask_size, blur_x_pipeline_, t.a_.group);
    run_pass(encoder, t.a_.view, t.geometry_.mask_size, blur_y_pipeline_, t.b_.group);
  }
  gpu::vk::RenderPassColorAttachment attachment;
  attachment.view = output;
  attachment.load = gpu::LoadOp::Clear;
  attachment.clear_value = {0, 0, 0, 1};
  gpu::vk::RenderPassDescriptor descriptor;
  descriptor.label = "desktop";
  descriptor.color_attachments.emplace_back(std::move(attachment));
  auto pass = encoder.begin_render_pass(descriptor);
  pass.set_viewport(0, 0, static_cast<float>(width_), static_cast<float>(height_), 0, 1);
  pass.set_pipeline(backdrop_pipeline_);
  pass.set_bind_group(0, backdrop_group_);
  pass.draw(0, 3, 0, 1);
  for (const auto& [index, shadow] : list) {
    const WindowTarget& t = *targets.at(index);
    if (shadow) {
      pass.set_pipeline(shadow_pipeline_);
      pass.set_bind_group(0, t.a_.group);
      pass.draw(0, 6, 0, 1);
    }
    pass.set_pipeline(window_pipeline_);
    pass.set_bind_group(0, t.group_);
    pass.draw(0, 6, 0, 1);
  }
  pass.end();
}

}  // namespace kivra::desktop::composite
