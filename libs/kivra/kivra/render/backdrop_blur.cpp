#include "kivra/render/backdrop_blur.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "backdrop_blur_down_frag.h"
#include "backdrop_blur_up_frag.h"
#include "backdrop_blur_vert.h"
#include "backdrop_composite_frag.h"
#include "backdrop_composite_vert.h"

namespace kivra::render::backdrop_blur {

namespace {

constexpr gpu::TextureFormat kPyramidFormat = gpu::TextureFormat::Rgba16Float;

std::uint32_t round_up_64(double value) {
  return static_cast<std::uint32_t>(std::ceil(std::max(value, 0.0) / 64.0)) * 64U;
}

gpu::vk::Texture pyramid_texture(const gpu::vk::Device& device, const char* label, std::array<std::uint32_t, 2> size) {
  gpu::TextureDescriptor descriptor;
  descriptor.label = label;
  descriptor.size = {size[0], size[1], 1};
  descriptor.mip_level_count = kLevels;
  descriptor.format = kPyramidFormat;
  descriptor.usage = gpu::usage::RENDER_ATTACHMENT | gpu::usage::TEXTURE_BINDING;
  return device.create_texture(descriptor);
}

}  // namespace

Choice choose(float radius) {
  const float raw = std::isnan(radius) ? 0.0F : std::max(radius, 0.0F);
  const float r = std::clamp(raw, kLevelRadii[0], kLevelRadii[6]);
  Choice out;
  out.level = 6;
  for (std::uint32_t l = 1; l < 6; ++l) {
    if (r <= kLevelRadii[l]) {
      out.level = l;
      break;
    }
  }
  const float a = kLevelRadii[out.level - 1];
  const float b = kLevelRadii[out.level];
  out.share = std::clamp((r * r - a * a) / (b * b - a * a), 0.0F, 1.0F);
  // The margin follows the radius asked for, not the smallest one blurred.
  out.margin = 3.0F * std::min(raw, b) + 2.0F;
  return out;
}

FramePlan plan(std::span<const std::pair<std::uint32_t, Instance>> slots, std::uint32_t width, std::uint32_t height) {
  FramePlan out;
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  std::uint64_t counted = 0;
  std::array<std::uint32_t, 2> need{64, 64};
  for (const auto& [index, record] : slots) {
    if (record.params[1] != 13.0F) continue;
    if (counted == kMaxRecords) break;
    const std::uint64_t ordinal = counted++;
    const Choice choice = choose(record.params[0]);
    const float m = choice.margin;
    const std::array<float, 4> region{std::max(record.rect[0] - m, 0.0F), std::max(record.rect[1] - m, 0.0F),
                                      std::min(record.rect[0] + record.rect[2] + m, w),
                                      std::min(record.rect[1] + record.rect[3] + m, h)};
    if (!(region[2] > region[0] && region[3] > region[1])) continue;
    const auto step = static_cast<float>(1U << (choice.level + 1));
    Record planned;
    planned.region = region;
    planned.ordinal = ordinal;
    planned.level = choice.level;
    planned.origin = {std::floor(region[0] / step) * step, std::floor(region[1] / step) * step};
    planned.index = index;
    planned.share = choice.share;
    need[0] = std::max(need[0], round_up_64(std::ceil((region[2] - planned.origin[0]) / 2.0)));
    need[1] = std::max(need[1], round_up_64(std::ceil((region[3] - planned.origin[1]) / 2.0)));
    out.records.push_back(planned);
  }
  out.need = need;
  out.bound = {round_up_64(std::ceil(width / 2.0)) + 64, round_up_64(std::ceil(height / 2.0)) + 64};
  return out;
}

std::array<std::uint32_t, 2> pyramid_size(std::array<std::uint32_t, 2> need, std::array<std::uint32_t, 2> bound,
                                          std::optional<std::array<std::uint32_t, 2>> current) {
  const std::array<std::uint32_t, 2> now = current.value_or(std::array<std::uint32_t, 2>{0, 0});
  return {std::max(need[0], std::min(bound[0], now[0])), std::max(need[1], std::min(bound[1], now[1]))};
}

std::vector<std::byte> levels(const FramePlan& plan, std::array<std::uint32_t, 2> pyramid, std::uint32_t width,
                              std::uint32_t height) {
  if (plan.records.empty()) return {};
  const std::uint64_t last = plan.records.back().ordinal;
  std::vector<std::byte> out((last + 1) * kBlockBytes);
  const auto sx = static_cast<float>(pyramid[0]);
  const auto sy = static_cast<float>(pyramid[1]);
  const auto W = static_cast<float>(width);
  const auto H = static_cast<float>(height);
  for (const Record& record : plan.records) {
    const auto [ax, ay] = record.origin;
    const auto& r = record.region;
    const Vec4 place{ax, ay, 2.0F * sx, 2.0F * sy};
    const auto put = [&](std::uint64_t slot, const Level& level) {
      std::memcpy(out.data() + record.ordinal * kBlockBytes + slot * kSlotBytes, &level, sizeof(Level));
    };
    for (std::uint64_t k = 0; k < kLevels; ++k) {
      Level level;
      level.w = {k + 1 == record.level ? record.share : 1.0F, 0, 0, 0};
      level.region = {(r[0] - ax) / (2.0F * sx), (r[1] - ay) / (2.0F * sy), (r[2] - ax) / (2.0F * sx), (r[3] - ay) / (2.0F * sy)};
      level.map = {1, 1, 0, 0};
      level.place = place;
      put(k, level);
    }
    Level first;
    first.w = {1, 0, 0, 0};
    first.region = {r[0] / W, r[1] / H, r[2] / W, r[3] / H};
    first.map = {2.0F * sx / W, 2.0F * sy / H, ax / W, ay / H};
    first.place = place;
    put(7, first);
  }
  return out;
}

std::array<std::uint32_t, 4> scissor(const Record& record, std::uint32_t k, std::array<std::uint32_t, 2> pyramid) {
  const double h = static_cast<double>(1U << (k + 1));
  const std::array<double, 2> size{static_cast<double>(std::max(pyramid[0] >> k, 1U)),
                                   static_cast<double>(std::max(pyramid[1] >> k, 1U))};
  std::array<std::uint32_t, 4> out{};
  for (std::size_t axis = 0; axis < 2; ++axis) {
    const double lo = (record.region[axis] - record.origin[axis]) / h;
    const double hi = (record.region[axis + 2] - record.origin[axis]) / h;
    const double a = std::min(size[axis] - 1.0, std::max(std::floor(lo) - 2.0, 0.0));
    const double b = std::min(size[axis], std::ceil(hi) + 2.0);
    out[axis] = static_cast<std::uint32_t>(a);
    out[axis + 2] = static_cast<std::uint32_t>(std::max(b, a + 1.0) - a);
  }
  return out;
}

BackdropBlur::BackdropBlur(const gpu::vk::Device& device, const gpu::vk::BindGroupLayout& uber_group) {
  using gpu::BindGroupLayoutEntry;
  using gpu::BindingKind;
  const std::uint32_t fragment = gpu::stage::FRAGMENT;
  level_layout_ = device.create_bind_group_layout({
      BindGroupLayoutEntry{0, fragment, BindingKind::SampledTexture, false, std::nullopt},
      BindGroupLayoutEntry{1, fragment, BindingKind::SampledTexture, false, std::nullopt},
      BindGroupLayoutEntry{2, fragment, BindingKind::Sampler, false, std::nullopt},
      BindGroupLayoutEntry{3, fragment, BindingKind::UniformBuffer, true, std::nullopt},
  });
  result_layout_ = device.create_bind_group_layout({
      BindGroupLayoutEntry{0, fragment, BindingKind::SampledTexture, false, std::nullopt},
      BindGroupLayoutEntry{1, fragment, BindingKind::Sampler, false, std::nullopt},
      BindGroupLayoutEntry{2, fragment, BindingKind::UniformBuffer, true, std::nullopt},
  });
  gpu::vk::PipelineLayoutDescriptor pyramid;
  pyramid.label = "backdrop blur";
  pyramid.bind_group_layouts = {level_layout_};
  pyramid_layout_ = device.create_pipeline_layout(pyramid);
  gpu::vk::PipelineLayoutDescriptor composite;
  composite.label = "backdrop blur composite";
  composite.bind_group_layouts = {uber_group, result_layout_};
  composite_layout_ = device.create_pipeline_layout(composite);

  const auto vertex = device.create_shader_module(backdrop_blur_vert, "backdrop blur");
  const auto make = [&](std::span<const std::uint32_t> code) {
    gpu::vk::RenderPipelineDescriptor descriptor;
    descriptor.label = "backdrop blur";
    descriptor.layout = pyramid_layout_;
    descriptor.vertex = {vertex, std::nullopt, {}};
    gpu::ColorTargetState color;
    color.format = kPyramidFormat;
    descriptor.fragment = gpu::vk::FragmentState{{device.create_shader_module(code, "backdrop blur"), std::nullopt, {}}, {color}};
    descriptor.topology = gpu::PrimitiveTopology::TriangleList;
    return device.create_render_pipeline(descriptor);
  };
  down_ = make(backdrop_blur_down_frag);
  up_ = make(backdrop_blur_up_frag);
  composite_vertex_ = device.create_shader_module(backdrop_composite_vert, "backdrop blur composite");
  composite_fragment_ = device.create_shader_module(backdrop_composite_frag, "backdrop blur composite");

  gpu::SamplerDescriptor sampler;
  sampler.label = "backdrop blur";
  sampler.mag_filter = gpu::FilterMode::Linear;
  sampler.min_filter = gpu::FilterMode::Linear;
  sampler_ = device.create_sampler(sampler);
  gpu::TextureDescriptor placeholder;
  placeholder.label = "backdrop blur placeholder";
  placeholder.format = kPyramidFormat;
  placeholder.usage = gpu::usage::TEXTURE_BINDING;
  placeholder_ = device.create_texture(placeholder);
  placeholder_view_ = placeholder_.create_view();
  gpu::BufferDescriptor levels;
  levels.label = "backdrop blur levels";
  levels.size = kLevelsBytes;
  levels.usage = gpu::buffer_usage::UNIFORM | gpu::buffer_usage::COPY_DST;
  levels_ = device.create_buffer(levels);
}

gpu::vk::BindGroup BackdropBlur::level_group(const gpu::vk::Device& device, const gpu::vk::TextureView& src,
                                             const gpu::vk::TextureView& fine) const {
  gpu::vk::BindGroupDescriptor descriptor;
  descriptor.label = "backdrop blur level";
  descriptor.layout = level_layout_;
  descriptor.entries = {{0, src}, {1, fine}, {2, sampler_}, {3, gpu::vk::BufferBinding{levels_, 0, sizeof(Level)}}};
  return device.create_bind_group(descriptor);
}

void BackdropBlur::copy_group(const gpu::vk::Device& device, gpu::TextureFormat format, const gpu::vk::TextureView& copy) {
  auto group = level_group(device, copy, placeholder_view_);
  for (auto& [f, existing] : copies_) {
    if (f == format) {
      existing = std::move(group);
      return;
    }
  }
  copies_.emplace_back(format, std::move(group));
}

const gpu::vk::RenderPipeline* BackdropBlur::find_composite(gpu::TextureFormat format) const {
  for (const auto& [f, pipeline] : composites_) {
    if (f == format) return &pipeline;
  }
  return nullptr;
}

const gpu::vk::RenderPipeline& BackdropBlur::composite_pipeline(const gpu::vk::Device& device, gpu::TextureFormat format) {
  if (const auto* found = find_composite(format)) return *found;
  gpu::vk::RenderPipelineDescriptor descriptor;
  descriptor.label = "backdrop blur composite";
  descriptor.layout = composite_layout_;
  descriptor.vertex = {composite_vertex_, std::nullopt, {}};
  // The draw list's instances, of which the composite reads the box, corners, opacity and clip.
  gpu::VertexBufferLayout buffer;
  buffer.array_stride = sizeof(Instance);
  buffer.step_mode = gpu::VertexStepMode::Instance;
  for (const std::uint32_t location : {0U, 1U, 2U, 6U}) buffer.attributes.push_back({gpu::VertexFormat::Float32x4, 16ULL * location, location});
  buffer.attributes.push_back({gpu::VertexFormat::Uint32x4, 112, 7});
  descriptor.buffers = {buffer};
  gpu::ColorTargetState color;
  color.format = format;
  const gpu::BlendComponent over{gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add};
  color.blend = gpu::BlendState{over, over};
  descriptor.fragment = gpu::vk::FragmentState{{composite_fragment_, std::nullopt, {}}, {color}};
  descriptor.topology = gpu::PrimitiveTopology::TriangleStrip;
  composites_.emplace_back(format, device.create_render_pipeline(descriptor));
  return composites_.back().second;
}

void BackdropBlur::ensure(const gpu::vk::Device& device, std::array<std::uint32_t, 2> need, std::array<std::uint32_t, 2> bound) {
  const auto size = pyramid_size(need, bound, size_);
  if (size_ && *size_ == size) return;
  size_ = size;
  kept_.reset();
  down_texture_ = pyramid_texture(device, "backdrop blur down", size);
  up_texture_ = pyramid_texture(device, "backdrop blur up", size);
  for (std::uint32_t k = 0; k < kLevels; ++k) {
    gpu::TextureViewDescriptor view;
    view.base_mip_level = k;
    view.mip_level_count = 1;
    down_views_[k] = down_texture_.create_view(view);
    up_views_[k] = up_texture_.create_view(view);
  }
  for (std::uint32_t k = 1; k < kLevels; ++k) down_groups_[k] = level_group(device, down_views_[k - 1], placeholder_view_);
  for (std::uint32_t l = 0; l + 1 < kLevels; ++l) up_first_[l] = level_group(device, down_views_[l + 1], down_views_[l]);
  for (std::uint32_t l = 0; l + 2 < kLevels; ++l) up_chain_[l] = level_group(device, up_views_[l + 1], down_views_[l]);
  gpu::vk::BindGroupDescriptor result;
  result.label = "backdrop blur result";
  result.layout = result_layout_;
  result.entries = {{0, up_views_[0]}, {1, sampler_}, {2, gpu::vk::BufferBinding{levels_, 0, sizeof(Level)}}};
  result_ = device.create_bind_group(result);
}

const Record* BackdropBlur::find(std::uint32_t index) const {
  const auto found = std::ranges::lower_bound(frame, index, {}, &Record::index);
  return found != frame.end() && found->index == index ? &*found : nullptr;
}

bool BackdropBlur::holds(gpu::TextureFormat format, const Record& record, std::uint64_t source) const {
  if (!kept_ || kept_->format != format || kept_->source != source) return false;
  const Record& k = kept_->record;
  return k.region == record.region && k.ordinal == record.ordinal && k.level == record.level && k.origin == record.origin &&
         k.share == record.share;
}

bool BackdropBlur::run(gpu::vk::CommandEncoder& encoder, gpu::TextureFormat format, const Record& record,
                       std::optional<std::uint64_t> source) {
  kept_.reset();
  const auto copy = std::ranges::find_if(copies_, [&](const auto& c) { return c.first == format; });
  if (copy == copies_.end() || !size_) return false;
  if (source) kept_ = Kept{format, record, *source};
  const auto n = record.ordinal;
  const auto level = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(record.level, 1, 6));
  const auto pass = [&](const gpu::vk::TextureView& target, const gpu::vk::RenderPipeline& pipeline,
                        const gpu::vk::BindGroup& group, std::uint32_t slot, std::uint32_t k) {
    gpu::vk::RenderPassColorAttachment attachment;
    attachment.view = target;
    attachment.load = gpu::LoadOp::Clear;
    attachment.clear_value = {0, 0, 0, 0};
    gpu::vk::RenderPassDescriptor descriptor;
    descriptor.label = "backdrop blur";
    descriptor.color_attachments.emplace_back(std::move(attachment));
    auto p = encoder.begin_render_pass(descriptor);
    const auto s = scissor(record, k, *size_);
    p.set_scissor_rect(s[0], s[1], s[2], s[3]);
    p.set_pipeline(pipeline);
    p.set_bind_group(0, group, {static_cast<std::uint32_t>(n * kBlockBytes + slot * kSlotBytes)});
    p.draw(0, 3, 0, 1);
    p.end();
  };
  pass(down_views_[0], down_, copy->second, 7, 0);
  for (std::uint32_t k = 1; k <= level; ++k) pass(down_views_[k], down_, down_groups_[k], k, k);
  pass(up_views_[level - 1], up_, up_first_[level - 1], level - 1, level - 1);
  for (std::uint32_t k = level - 1; k-- > 0;) pass(up_views_[k], up_, up_chain_[k], k, k);
  return true;
}

}  // namespace kivra::render::backdrop_blur
