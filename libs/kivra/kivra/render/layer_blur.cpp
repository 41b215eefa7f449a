#include "kivra/render/layer_blur.hpp"

#include <algorithm>
#include <cmath>

#include "base/panic.hpp"
#include "layer_gaussian_frag.h"
#include "layer_gaussian_vert.h"

namespace kivra::render::layer_blur {

namespace {

constexpr gpu::TextureFormat kFormat = gpu::TextureFormat::Rgba16Float;

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Size whole(std::array<float, 2> size) {
  return {static_cast<std::uint32_t>(std::max(std::ceil(size[0]), 1.0F)),
          static_cast<std::uint32_t>(std::max(std::ceil(size[1]), 1.0F))};
}

gpu::vk::BindGroup input(const gpu::vk::Device& device, const LayerGaussian& gaussian, const char* label,
                         const gpu::vk::TextureView& view, const gpu::vk::Buffer& taps) {
  gpu::vk::BindGroupDescriptor descriptor;
  descriptor.label = label;
  descriptor.layout = gaussian.inputs;
  descriptor.entries = {{0, view}, {1, gaussian.sampler}, {2, gpu::vk::BufferBinding{taps, 0, sizeof(Uniforms)}}};
  return device.create_bind_group(descriptor);
}

gpu::vk::Texture work_texture(const gpu::vk::Device& device, const char* label, std::uint32_t width, std::uint32_t height) {
  gpu::TextureDescriptor descriptor;
  descriptor.label = label;
  descriptor.size = {std::max(width, 1U), std::max(height, 1U), 1};
  descriptor.format = kFormat;
  descriptor.usage = gpu::usage::RENDER_ATTACHMENT | gpu::usage::TEXTURE_BINDING;
  return device.create_texture(descriptor);
}

void pass(gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& target, const gpu::vk::RenderPipeline& pipeline,
          const gpu::vk::BindGroup& group, Size size) {
  gpu::vk::RenderPassColorAttachment attachment;
  attachment.view = target;
  attachment.load = gpu::LoadOp::Clear;
  attachment.clear_value = {0, 0, 0, 0};
  gpu::vk::RenderPassDescriptor descriptor;
  descriptor.label = "layer gaussian axis";
  descriptor.color_attachments.emplace_back(std::move(attachment));
  auto p = encoder.begin_render_pass(descriptor);
  p.set_viewport(0, 0, static_cast<float>(size.width), static_cast<float>(size.height), 0, 1);
  p.set_scissor_rect(0, 0, size.width, size.height);
  p.set_pipeline(pipeline);
  p.set_bind_group(0, group);
  p.draw(0, 3, 0, 1);
  p.end();
}

}  // namespace

std::uint32_t kernel(float sigma, std::array<Vec4, kMaxTaps>& out) {
  out = {};
  sigma = std::max(sigma, 0.001F);
  const int n = static_cast<int>(std::ceil(3.0F * sigma));
  const auto g = [&](int j) {
    if (j > n) return 0.0;
    const double x = j / static_cast<double>(sigma);
    return std::exp(-0.5 * x * x);
  };
  double total = 1.0;
  for (int j = 1; j <= n; ++j) total += 2.0 * g(j);
  std::uint32_t count = 0;
  out[count++] = {0.0F, static_cast<float>(1.0 / total), 0.0F, 0.0F};
  // Texels in pairs: one bilinear sample between them weighs both.
  for (int l = 2; l - 1 <= n && count < kMaxTaps; l += 2) {
    const double a = g(l - 1);
    const double b = g(l);
    const double both = a + b;
    if (both > 0.0) out[count++] = {static_cast<float>((l - 1) + b / both), static_cast<float>(both / total), 0.0F, 0.0F};
  }
  return count;
}

Plan plan(std::array<float, 2> size, float sigma) {
  Plan out;
  out.sigma = std::clamp(std::isnan(sigma) ? 0.0F : sigma, 0.001F, 64.0F);
  out.size = size;
  const float e = std::clamp(out.sigma / 3.0F, 1.0F, 8.0F);
  for (std::size_t axis = 0; axis < 2; ++axis) {
    out.reduced_size[axis] = std::max(std::ceil(size[axis] / e), 1.0F);
    out.factor[axis] = size[axis] > 0.0F ? size[axis] / out.reduced_size[axis] : 1.0F;
  }
  out.reduced = out.reduced_size != size;
  if (!out.reduced) {
    out.reduced_size = size;
    out.factor = {1.0F, 1.0F};
  }
  out.passes = out.reduced ? 4 : 2;
  static constexpr std::array<float, 4> kReducedCodes{2, 0, 1, 3};
  for (std::uint32_t i = 0; i < out.passes; ++i) {
    const float code = out.reduced ? kReducedCodes[i] : static_cast<float>(i);
    const float s = (out.reduced ? i < 2 : i == 0) ? out.factor[0] : out.factor[1];
    // The area prefilter already blurred by a box of s texels: its variance comes off.
    const float variance = std::max(out.sigma * out.sigma - (s * s - 1.0F) / 4.0F, 0.0F);
    const float effective = std::sqrt(variance) / s;
    Uniforms& block = out.blocks[i];
    const std::uint32_t taps = kernel(effective, block.taps);
    const std::array<float, 2> source = out.reduced && i > 0 ? out.reduced_size : size;
    block.config = {source[0], source[1], code, static_cast<float>(taps)};
    if (code == 2.0F) {
      block.mapping = {out.factor[0], out.factor[1], 0, 0};
    } else if (code == 3.0F) {
      block.mapping = {1.0F / out.factor[0], 1.0F / out.factor[1], 0, 0};
    } else {
      block.mapping = {1, 1, 0, 0};
    }
  }
  return out;
}

LayerGaussian::LayerGaussian(const gpu::vk::Device& device) {
  using gpu::BindGroupLayoutEntry;
  using gpu::BindingKind;
  inputs = device.create_bind_group_layout({
      BindGroupLayoutEntry{0, gpu::stage::FRAGMENT, BindingKind::SampledTexture, false, std::nullopt},
      BindGroupLayoutEntry{1, gpu::stage::FRAGMENT, BindingKind::Sampler, false, std::nullopt},
      BindGroupLayoutEntry{2, gpu::stage::FRAGMENT, BindingKind::UniformBuffer, false, std::nullopt},
  });
  gpu::vk::PipelineLayoutDescriptor layout_descriptor;
  layout_descriptor.label = "gaussian";
  layout_descriptor.bind_group_layouts = {inputs};
  layout = device.create_pipeline_layout(layout_descriptor);
  const auto vertex = device.create_shader_module(layer_gaussian_vert, "layer gaussian");
  const auto fragment = device.create_shader_module(layer_gaussian_frag, "layer gaussian");
  static constexpr std::array<std::pair<double, double>, 5> kVariants{{{0, 0}, {0, 1}, {2, 0}, {2, 1}, {3, 0}}};
  for (std::size_t i = 0; i < kVariants.size(); ++i) {
    gpu::vk::RenderPipelineDescriptor descriptor;
    descriptor.label = "layer gaussian";
    descriptor.layout = layout;
    descriptor.vertex = {vertex, std::nullopt, {}};
    gpu::ColorTargetState color;
    color.format = kFormat;
    descriptor.fragment =
        gpu::vk::FragmentState{{fragment, std::nullopt, {{"MODE", kVariants[i].first}, {"ADDITIVE", kVariants[i].second}}}, {color}};
    descriptor.topology = gpu::PrimitiveTopology::TriangleList;
    pipelines[i] = device.create_render_pipeline(descriptor);
  }
  gpu::SamplerDescriptor taps;
  taps.label = "gaussian linear taps";
  taps.mag_filter = gpu::FilterMode::Linear;
  taps.min_filter = gpu::FilterMode::Linear;
  sampler = device.create_sampler(taps);
}

GaussianWork::GaussianWork(const gpu::vk::Device& device, const LayerGaussian& gaussian, const gpu::vk::Texture& layer,
                           std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height) {
  scratch_ = work_texture(device, "layer gaussian scratch", width, height);
  scratch_view_ = scratch_.create_view();
  layer_view_ = layer.create_view();
  for (auto& buffer : taps_) {
    gpu::BufferDescriptor descriptor;
    descriptor.label = "gaussian taps";
    descriptor.size = sizeof(Uniforms);
    descriptor.usage = gpu::buffer_usage::UNIFORM | gpu::buffer_usage::COPY_DST;
    buffer = device.create_buffer(descriptor);
  }
  inputs_[0] = input(device, gaussian, "gaussian input", layer_view_, taps_[0]);
  inputs_[1] = input(device, gaussian, "gaussian input", scratch_view_, taps_[1]);
  inputs_[2] = input(device, gaussian, "gaussian input", scratch_view_, taps_[3]);
}

bool GaussianWork::update(const gpu::vk::Device& device, const LayerGaussian& gaussian, gpu::staging::Staging& belt,
                          std::array<float, 2> size, bool additive, float sigma) {
  const float clamped = std::clamp(std::isnan(sigma) ? 0.0F : sigma, 0.001F, 64.0F);
  if (clamped == sigma_ && size == size_ && additive == additive_) return false;
  sigma_ = clamped;
  size_ = size;
  additive_ = additive;
  plan_ = layer_blur::plan(size, clamped);
  if (plan_.reduced && !reduced_) {
    Reduced made;
    made.texture = work_texture(device, "gaussian reduced work", width_, height_);
    made.view = made.texture.create_view();
    made.input = input(device, gaussian, "gaussian reduced input", made.view, taps_[2]);
    reduced_ = std::move(made);
  }
  for (std::uint32_t i = 0; i < plan_.passes; ++i) {
    belt.write_buffer(taps_[i], 0, std::as_bytes(std::span(&plan_.blocks[i], 1)));
  }
  return true;
}

void GaussianWork::encode(const LayerGaussian& gaussian, gpu::vk::CommandEncoder& encoder,
                          const gpu::vk::TextureView& output) const {
  const Size full = whole(plan_.size);
  const auto& p = gaussian.pipelines;
  if (!plan_.reduced) {
    pass(encoder, scratch_view_, additive_ ? p[1] : p[0], inputs_[0], full);
    pass(encoder, output, p[0], inputs_[1], full);
    return;
  }
  if (!reduced_) base::fatal("a reduced layer blur without its reduced work");
  const Size small = whole(plan_.reduced_size);
  pass(encoder, scratch_view_, additive_ ? p[3] : p[2], inputs_[0], small);
  pass(encoder, reduced_->view, p[0], inputs_[1], small);
  pass(encoder, scratch_view_, p[0], reduced_->input, small);
  pass(encoder, output, p[4], inputs_[2], full);
}

}  // namespace kivra::render::layer_blur
