#include "kivra/render/video_pipeline.hpp"

#include <algorithm>
#include <cmath>

#include "video_frag.h"
#include "video_vert.h"

namespace kivra::native_surface::pipeline {

std::array<std::uint32_t, 2> taps(std::array<float, 2> source_texels, std::array<float, 2> shown_size) {
  std::array<std::uint32_t, 2> out{};
  for (std::size_t axis = 0; axis < 2; ++axis) {
    const float ratio = shown_size[axis] > 0.0F ? source_texels[axis] / shown_size[axis] : 1.0F;
    out[axis] = static_cast<std::uint32_t>(std::clamp(std::ceil(ratio), 1.0F, 8.0F));
  }
  return out;
}

gpu::vk::BindGroupLayout bind_group_layout(const gpu::vk::Device& device) {
  using gpu::BindGroupLayoutEntry;
  using gpu::BindingKind;
  const std::uint32_t both = gpu::stage::VERTEX | gpu::stage::FRAGMENT;
  return device.create_bind_group_layout({
      BindGroupLayoutEntry{0, both, BindingKind::UniformBuffer, false, std::nullopt},
      BindGroupLayoutEntry{1, gpu::stage::FRAGMENT, BindingKind::SampledTexture, false, std::nullopt},
      BindGroupLayoutEntry{2, gpu::stage::FRAGMENT, BindingKind::SampledTexture, false, std::nullopt},
      BindGroupLayoutEntry{3, gpu::stage::FRAGMENT, BindingKind::Sampler, false, std::nullopt},
  });
}

gpu::vk::RenderPipeline make_pipeline(const gpu::vk::Device& device, const gpu::vk::BindGroupLayout& layout,
                                      gpu::TextureFormat format, bool additive) {
  gpu::vk::PipelineLayoutDescriptor pipeline_layout;
  pipeline_layout.label = "video";
  pipeline_layout.bind_group_layouts = {layout};
  gpu::vk::RenderPipelineDescriptor descriptor;
  descriptor.label = "video";
  descriptor.layout = device.create_pipeline_layout(pipeline_layout);
  descriptor.vertex = {device.create_shader_module(video_vert, "video"), std::nullopt, {}};
  gpu::ColorTargetState color;
  color.format = format;
  const gpu::BlendComponent over{gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add};
  const gpu::BlendComponent sum{gpu::BlendFactor::One, gpu::BlendFactor::One, gpu::BlendOperation::Add};
  color.blend = additive ? gpu::BlendState{sum, sum} : gpu::BlendState{over, over};
  descriptor.fragment = gpu::vk::FragmentState{{device.create_shader_module(video_frag, "video"), std::nullopt, {}}, {color}};
  descriptor.topology = gpu::PrimitiveTopology::TriangleStrip;
  return device.create_render_pipeline(descriptor);
}

VideoPipelines::VideoPipelines(const gpu::vk::Device& device, gpu::vk::BindGroupLayout layout, gpu::TextureFormat main)
    : device_(device), layout_(std::move(layout)), main_format_(main) {
  main_ = make_pipeline(device_, layout_, main, false);
  ++made_;
}

const gpu::vk::RenderPipeline& VideoPipelines::over(gpu::TextureFormat format) {
  if (format == main_format_) return main_;
  for (const auto& [f, pipeline] : others_) {
    if (f == format) return pipeline;
  }
  others_.emplace_back(format, make_pipeline(device_, layout_, format, false));
  ++made_;
  return others_.back().second;
}

const gpu::vk::RenderPipeline& VideoPipelines::additive(gpu::TextureFormat format) {
  if (!additive_ || additive_->first != format) {
    // One format at a time: the earlier one's pipeline goes.
    additive_.reset();
    additive_.emplace(format, make_pipeline(device_, layout_, format, true));
    ++made_;
  }
  return additive_->second;
}

const gpu::vk::RenderPipeline* VideoPipelines::find_over(gpu::TextureFormat format) const {
  if (format == main_format_) return &main_;
  for (const auto& [f, pipeline] : others_) {
    if (f == format) return &pipeline;
  }
  return nullptr;
}

const gpu::vk::RenderPipeline* VideoPipelines::find_additive(gpu::TextureFormat format) const {
  return additive_ && additive_->first == format ? &additive_->second : nullptr;
}

std::optional<gpu::TextureFormat> VideoPipelines::additive_format() const {
  if (!additive_) return std::nullopt;
  return additive_->first;
}

}  // namespace kivra::native_surface::pipeline
