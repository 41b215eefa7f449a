#include "kivra/render/frame_opacity.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "frame_opacity_frag.h"
#include "straight_alpha_vert.h"

namespace kivra::render::frame_opacity {

OpacityPass::OpacityPass(const gpu::vk::Device& device, gpu::TextureFormat format) : format_(format) {
  gpu::vk::PipelineLayoutDescriptor layout;
  layout.label = "frame opacity";
  layout.immediate_size = 2 * sizeof(float);
  gpu::vk::RenderPipelineDescriptor descriptor;
  descriptor.label = "frame opacity";
  descriptor.layout = device.create_pipeline_layout(layout);
  descriptor.vertex.module = device.create_shader_module(straight_alpha_vert, "frame opacity");
  // The target keeps (1 - source) of itself; the source adds nothing.
  const gpu::BlendComponent colour{gpu::BlendFactor::Zero, gpu::BlendFactor::OneMinusSrc, gpu::BlendOperation::Add};
  const gpu::BlendComponent alpha{gpu::BlendFactor::Zero, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add};
  gpu::ColorTargetState target;
  target.format = format;
  target.blend = gpu::BlendState{colour, alpha};
  descriptor.fragment = gpu::vk::FragmentState{{device.create_shader_module(frame_opacity_frag, "frame opacity"),
                                                std::nullopt, {}},
                                               {target}};
  descriptor.topology = gpu::PrimitiveTopology::TriangleList;
  pipeline_ = device.create_render_pipeline(descriptor);
}

void OpacityPass::draw(gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& target, float opacity) const {
  if (opacity >= 1.0F) return;
  gpu::vk::RenderPassColorAttachment attachment;
  attachment.view = target;
  attachment.load = gpu::LoadOp::Load;
  gpu::vk::RenderPassDescriptor descriptor;
  descriptor.label = "frame opacity";
  descriptor.color_attachments.emplace_back(std::move(attachment));
  auto pass = encoder.begin_render_pass(descriptor);
  pass.set_pipeline(pipeline_);
  // A compositor blends the stored (encoded) values, so each is scaled by the opacity as stored.
  // An sRGB target blends in linear light: there the colour factor is the opacity decoded, exact
  // for full colour and within a step or two of the stored scaling for the rest.
  const float a = std::clamp(opacity, 0.0F, 1.0F);
  const float linear = a <= 0.04045F ? a / 12.92F : std::pow((a + 0.055F) / 1.055F, 2.4F);
  const std::array<float, 2> factors{gpu::is_srgb(format_) ? linear : a, a};
  std::array<std::byte, sizeof(factors)> bytes{};
  std::memcpy(bytes.data(), factors.data(), sizeof(factors));
  pass.set_immediates(0, bytes);
  pass.draw(0, 3, 0, 1);
}

}  // namespace kivra::render::frame_opacity
