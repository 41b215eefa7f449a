#include "kivra/render/surface_alpha.hpp"

#include <algorithm>

#include "straight_alpha_frag.h"
#include "straight_alpha_vert.h"

namespace kivra::render::surface_alpha {

AlphaSurface::AlphaSurface(const gpu::vk::Device& device, gpu::TextureFormat format, std::uint32_t width,
                           std::uint32_t height)
    : width_(std::max(width, 1U)), height_(std::max(height, 1U)), format_(format) {
  layout_ = device.create_bind_group_layout(
      {gpu::BindGroupLayoutEntry{0, gpu::stage::FRAGMENT, gpu::BindingKind::SampledTexture, false, std::nullopt}});
  gpu::vk::PipelineLayoutDescriptor layout;
  layout.label = "alpha conversion";
  layout.bind_group_layouts = {layout_};
  gpu::vk::RenderPipelineDescriptor descriptor;
  descriptor.label = "straight alpha";
  descriptor.layout = device.create_pipeline_layout(layout);
  descriptor.vertex.module = device.create_shader_module(straight_alpha_vert, "straight alpha");
  gpu::ColorTargetState target;
  target.format = format;
  descriptor.fragment = gpu::vk::FragmentState{{device.create_shader_module(straight_alpha_frag, "straight alpha"),
                                                std::nullopt, {}},
                                               {target}};
  descriptor.topology = gpu::PrimitiveTopology::TriangleList;
  pipeline_ = device.create_render_pipeline(descriptor);
  make_composition(device);
}

void AlphaSurface::make_composition(const gpu::vk::Device& device) {
  gpu::TextureDescriptor texture;
  texture.label = "premultiplied composition";
  texture.size = {width_, height_, 1};
  texture.format = format_;
  texture.usage = gpu::usage::COPY_SRC | gpu::usage::TEXTURE_BINDING | gpu::usage::RENDER_ATTACHMENT;
  texture_ = device.create_texture(texture);
  view_ = texture_.create_view();
  group_ = device.create_bind_group({"alpha source", layout_, {gpu::vk::BindGroupEntry{0, view_}}});
}

void AlphaSurface::resize(const gpu::vk::Device& device, std::uint32_t width, std::uint32_t height) {
  width = std::max(width, 1U);
  height = std::max(height, 1U);
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  make_composition(device);
}

void AlphaSurface::draw(gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& target) const {
  gpu::vk::RenderPassColorAttachment attachment;
  attachment.view = target;
  attachment.load = gpu::LoadOp::Clear;
  attachment.clear_value = {0, 0, 0, 0};
  gpu::vk::RenderPassDescriptor descriptor;
  descriptor.label = "straight alpha";
  descriptor.color_attachments.emplace_back(std::move(attachment));
  auto pass = encoder.begin_render_pass(descriptor);
  pass.set_pipeline(pipeline_);
  pass.set_bind_group(0, group_);
  pass.draw(0, 3, 0, 1);
}

}  // namespace kivra::render::surface_alpha
