#include "desktop_shell/overlays/hud_painter.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <span>
#include <utility>

#include "base/log.hpp"
#include "hud_buffer_frag.h"
#include "hud_immediate_frag.h"
#include "hud_vert.h"
#include "kivra/gpu/backend.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/text/measure.hpp"

namespace tavrin::kivra_hud {

// Both variants of the fragment stage are compiled at build time; the painter picks one per device.
static_assert(sizeof(hud_buffer_frag) > 0 && sizeof(hud_immediate_frag) > 0);
static_assert(offsetof(DotUniforms, base) == 64 && offsetof(DotUniforms, ears) == 192);

namespace {

using Rgba = std::array<float, 4>;
using Rgb = std::array<float, 3>;

// One row of the colour tables: light (the floating capsule in the light appearance), dark.
struct Pair {
  Rgba light, dark;
  const Rgba& pick(bool dark_variant) const { return dark_variant ? dark : light; }
};

// Recording, processing, warning, failed.
constexpr Pair kPlate[4] = {
    {{0.290f, 0.416f, 0.282f, 0.97f}, {0.145f, 0.224f, 0.141f, 0.96f}},
    {{0.239f, 0.349f, 0.235f, 0.97f}, {0.118f, 0.184f, 0.118f, 0.96f}},
    {{0.460f, 0.325f, 0.098f, 0.97f}, {0.265f, 0.195f, 0.082f, 0.96f}},
    {{0.565f, 0.200f, 0.172f, 0.97f}, {0.335f, 0.125f, 0.110f, 0.96f}},
};
constexpr Pair kRim[4] = {
    {{0.945f, 0.918f, 0.851f, 0.28f}, {0.945f, 0.918f, 0.851f, 0.22f}},
    {{0.940f, 0.765f, 0.410f, 0.42f}, {0.910f, 0.710f, 0.345f, 0.34f}},
    {{1.000f, 0.820f, 0.400f, 0.58f}, {0.985f, 0.745f, 0.275f, 0.52f}},
    {{0.985f, 0.700f, 0.650f, 0.46f}, {0.970f, 0.560f, 0.500f, 0.44f}},
};
constexpr Pair kShadow = {{0.08f, 0.14f, 0.08f, 0.24f}, {0, 0, 0, 0.52f}};
constexpr Pair kWarningBase = {{1.0f, 0.8f, 0.34f, 0}, {0.985f, 0.725f, 0.235f, 0}};
constexpr Pair kWarningCore = {{1.0f, 0.925f, 0.68f, 0}, {1.0f, 0.875f, 0.545f, 0}};

template <std::size_t N>
std::array<float, N> mix(std::array<float, N> a, const std::array<float, N>& b, float t) {
  for (std::size_t i = 0; i < N; ++i) a[i] += (b[i] - a[i]) * t;
  return a;
}

Rgba staged(const Pair (&table)[4], bool dark, float cool, float warn, float fail) {
  Rgba c = table[0].pick(dark);
  c = mix(c, table[1].pick(dark), cool);
  c = mix(c, table[2].pick(dark), warn);
  return mix(c, table[3].pick(dark), fail);
}

// Saturation about the colour's luma, clamped to [0, 1]; alpha and w are kept.
Rgba saturated(Rgba c, float s) {
  const float y = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
  for (int i = 0; i < 3; ++i) c[i] = std::clamp(y + s * (c[i] - y), 0.0f, 1.0f);
  return c;
}

float mode_of(dot_scope::ProcessingStyle style) {
  switch (style) {
    case dot_scope::ProcessingStyle::sweep: return 2;
    case dot_scope::ProcessingStyle::flow: return 0;
    case dot_scope::ProcessingStyle::pulse: return 1;
  }
  return 0;
}

constexpr std::uint64_t kUniformBytes = sizeof(DotUniforms);
// The HUD's window is 320 points wide wherever it is placed.
constexpr float kHudWindowWidth = 320;
// The placement kind of the floating capsule (0 is the island grown from the notch, 1 its ears).
constexpr std::uint8_t kFloating = 2;
constexpr std::uint64_t kDotsBytes = kDotWords * 4;

// The pixels the HUD's triangle is shaded in: the whole target, or around a floating capsule only
// what it can touch by 1/255 or more: its shadow and glows stay within 32 points of its edge, and
// the processing sheen (1.5 times as wide as tall) within 66 points across of its centre, which
// travels up to 0.8 of the beads' span from the middle. A software rasteriser runs the whole
// shader for every pixel the triangle covers, so the rest of the window would cost time.
struct Scissor {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

Scissor shaded_area(const DotUniforms& u, std::uint32_t width, std::uint32_t height) {
  if (u.plate_layout[3] > 0.5f) return {0, 0, width, height};
  const float k = std::max(u.scale, 0.001f) * std::max(u.plate_layout[2], 0.01f);
  const float reach = 32 * k;
  const float s = u.backing_scale;
  const float cx = static_cast<float>(width) / 2 + u.plate_layout[0] * s;
  const float cy = static_cast<float>(height) / 2 + u.plate_layout[1] * s;
  const float beads_span = (u.width > 140 ? 6 : 4) * 9.0f;
  const float sheen = u.cool > 0.005f ? (0.8f * beads_span + 66) * k : 0.0f;
  const float hw = std::max(u.width * k / 2 + reach, sheen) * s;
  const float hh = (u.height * k / 2 + reach) * s;
  const auto clamp_to = [](float v, std::uint32_t limit) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(limit)));
  };
  const std::uint32_t x0 = clamp_to(std::floor(cx - hw), width), x1 = clamp_to(std::ceil(cx + hw), width);
  const std::uint32_t y0 = clamp_to(std::floor(cy - hh), height), y1 = clamp_to(std::ceil(cy + hh), height);
  return {x0, y0, x1 - x0, y1 - y0};
}

void clear_pass(kivra::gpu::vk::CommandEncoder& encoder, const kivra::gpu::vk::TextureView& view,
                const std::optional<kivra::gpu::vk::RenderPipeline>& pipeline,
                const std::optional<kivra::gpu::vk::BindGroup>& group, std::span<const std::byte> immediates,
                Scissor scissor = {}) {
  kivra::gpu::vk::RenderPassDescriptor pass;
  pass.label = "tavrin hud";
  kivra::gpu::vk::RenderPassColorAttachment colour;
  colour.view = view;
  colour.load = kivra::gpu::LoadOp::Clear;
  colour.clear_value = {0, 0, 0, 0};
  pass.color_attachments.push_back(colour);
  auto p = encoder.begin_render_pass(pass);
  if (pipeline && scissor.width > 0 && scissor.height > 0) {
    p.set_scissor_rect(scissor.x, scissor.y, scissor.width, scissor.height);
    p.set_pipeline(*pipeline);
    p.set_bind_group(0, group);
    if (!immediates.empty()) p.set_immediates(0, immediates);
    p.draw(0, 3, 0, 1);
  }
  p.end();
}

}  // namespace

DotUniforms uniforms(const dot_scope::DotFrame& frame, const PainterPlacement& placement, const UniformTarget& target,
                     float pitch) {
  DotUniforms u;
  u.resolution = {static_cast<float>(target.width), static_cast<float>(target.height)};
  u.backing_scale = target.scale;
  u.width = frame.width;
  u.height = frame.height;
  u.opacity = frame.opacity;
  u.scale = frame.scale;
  u.softness = frame.softness;
  u.pitch = pitch;
  u.columns = static_cast<float>(frame.columns);
  u.rows = frame.reduce_motion ? 1 : 0;
  u.glow = frame.glow;
  u.grid = frame.unfurl;
  u.live = frame.live;
  u.cool = frame.processing;
  const bool dark = !(placement.kind == 2 && !target.dark_appearance);
  u.dark = dark ? 1 : 0;

  const float cool = frame.processing, warn = frame.warn, fail = frame.fail;
  u.plate = staged(kPlate, dark, cool, warn, fail);
  u.rim = staged(kRim, dark, cool, warn, fail);
  u.shadow = kShadow.pick(dark);
  Rgba base{0.945f, 0.918f, 0.851f, 0};
  base = mix(base, kWarningBase.pick(dark), warn);
  base = mix(base, Rgba{0.985f, 0.915f, 0.9f, 0}, fail);
  Rgba core{0.898f + 0.02f * cool, 0.690f + 0.028f * cool, 0.322f + 0.015f * cool, 0};
  core = mix(core, kWarningCore.pick(dark), warn);
  core = mix(core, Rgba{0.955f, 0.455f, 0.385f, 0}, fail);
  const float s = frame.tuning.saturation;
  u.plate = saturated(u.plate, s);
  u.base = saturated(base, s);
  u.core = saturated(core, s);
  u.base[3] = frame.tuning.shimmer;
  u.core[3] = frame.tuning.shimmer_pass;

  const float anchor_x = placement.anchor_x + (placement.left_anchored ? frame.width * placement.fit / 2 : 0);
  u.plate_layout = {anchor_x, placement.anchor_y, placement.fit, placement.kind == 2 ? 0.0f : 1.0f};
  const float g = frame.island_grow;
  const float notch_half = placement.notch_width / 2;
  if (placement.kind == 0) {
    const float half = notch_half + (std::max(frame.width / 2 + 7, notch_half) - notch_half) * g;
    const float h = placement.notch_height + (frame.height + 14) * g;
    u.island = {half, h, placement.top, std::min(std::min(g, 1.0f) * 10 + 8, h / 2)};
    u.field[0] = std::min(frame.height / 2, 11.0f);
  } else if (placement.kind == 1) {
    const float half = notch_half + (placement.available_width / 2 - notch_half) * g;
    const float h = placement.notch_height;
    u.island = {half, h, placement.top, std::min(std::min(g, 1.0f) * 6 + 8, h / 2)};
    u.field[0] = notch_half;
    u.field[1] = 1;
  } else {
    u.field[0] = frame.height / 2;
  }
  if (placement.kind != 2) u.plate[3] = u.rim[3] = u.shadow[3] = 0;
  u.field[2] = frame.level;
  u.field[3] = frame.clock;
  u.ears = {frame.done, frame.fail, frame.warn, mode_of(frame.tuning.processing)};
  return u;
}

CapsuleBox capsule_box(const DotUniforms& u) {
  const float s = u.backing_scale > 0 ? u.backing_scale : 1.0f;
  const float w = u.resolution[0] / s, h = u.resolution[1] / s;
  CapsuleBox box;
  box.opacity = std::clamp(u.opacity, 0.0f, 1.0f);
  box.plate = u.plate;
  if (u.plate_layout[3] > 0.5f) {
    // The island's body runs from its corner radius above the top edge down to its height below it.
    const float half = std::max(u.island[0], 0.0f);
    const float top = h / 2 + u.island[2];
    const float bottom = top + std::max(u.island[1], 0.0f);
    box.x = w / 2 - half;
    box.y = std::max(top, 0.0f);
    box.width = 2 * half;
    box.height = std::max(bottom - box.y, 0.0f);
    return box;
  }
  const float k = std::max(u.scale, 0.001f) * std::max(u.plate_layout[2], 0.01f);
  box.width = std::max(u.width, 0.0f) * k;
  box.height = std::max(u.height, 0.0f) * k;
  box.x = w / 2 + u.plate_layout[0] - box.width / 2;
  box.y = h / 2 + u.plate_layout[1] - box.height / 2;
  return box;
}

PainterPlacement painter_placement(const hud_placement::Placement& p, float viewport_width,
                                   float viewport_height) {
  (void)viewport_width;
  PainterPlacement out;
  out.notch_width = p.notch_width;
  out.notch_height = p.notch_height;
  out.available_width = p.available_width;
  out.top = -viewport_height / 2;
  out.kind = p.kind;
  out.anchor_y = p.graphic_offset;
  out.fit = p.scale;
  return out;
}

bool uses_immediates(const kivra::gpu::Features& features, const kivra::gpu::Limits& limits) {
  return (features.webgpu & kivra::gpu::feature::IMMEDIATES) != 0 && limits.max_immediate_size >= kUniformBytes;
}

void Painter::build(const kivra::gpu::vk::Device& device, kivra::gpu::TextureFormat format, std::uint8_t kind) {
  namespace gpu = kivra::gpu;
  immediates_ = uses_immediates(device.features(), device.limits());
  const auto vertex = device.create_shader_module(hud_vert, "tavrin hud");
  const auto fragment = immediates_ ? device.create_shader_module(hud_immediate_frag, "tavrin hud")
                                    : device.create_shader_module(hud_buffer_frag, "tavrin hud");
  uniform_buffer_.reset();
  if (!immediates_) {
    uniform_buffer_ = device.create_buffer(
        {"tavrin hud dot uniforms", kUniformBytes, gpu::buffer_usage::UNIFORM | gpu::buffer_usage::COPY_DST, false});
  }
  dots_buffer_ =
      device.create_buffer({"tavrin hud dots", kDotsBytes, gpu::buffer_usage::UNIFORM | gpu::buffer_usage::COPY_DST, false});

  std::vector<gpu::BindGroupLayoutEntry> entries{{1, gpu::stage::FRAGMENT, gpu::BindingKind::UniformBuffer, false, std::nullopt}};
  if (!immediates_) entries.insert(entries.begin(), {0, gpu::stage::FRAGMENT, gpu::BindingKind::UniformBuffer, false, std::nullopt});
  const auto group_layout = device.create_bind_group_layout(entries);
  gpu::vk::PipelineLayoutDescriptor layout{"tavrin hud", {group_layout}, immediates_ ? std::uint32_t{kUniformBytes} : 0};
  const auto pipeline_layout = device.create_pipeline_layout(layout);
  gpu::vk::BindGroupDescriptor group{"tavrin hud", group_layout, {}};
  if (uniform_buffer_) group.entries.push_back({0, gpu::vk::BufferBinding{*uniform_buffer_, 0, kUniformBytes}});
  group.entries.push_back({1, gpu::vk::BufferBinding{*dots_buffer_, 0, kDotsBytes}});
  group_ = device.create_bind_group(group);

  recipe_ = Recipe{device, pipeline_layout, vertex, fragment, format, kind == kFloating};
  pipeline_.reset();
  recording_pipeline_.reset();
  device_ = device.state;
  format_ = format;
  floating_ = kind == kFloating;
  ++builds_;
  base::log::emit(base::log::Level::info, "tavrin::kivra_hud", "HUD draws",
                  {{"backend", kivra::gpu::backend::describe(device)}});
}

kivra::gpu::vk::RenderPipeline Painter::Recipe::make(Looks looks) const {
  namespace gpu = kivra::gpu;
  gpu::vk::RenderPipelineDescriptor d;
  d.label = looks == Looks::every ? "tavrin hud" : "tavrin hud recording";
  d.layout = layout;
  d.vertex = {vertex, "indicator_vertex", {}};
  gpu::ColorTargetState colour;
  colour.format = format;
  // Premultiplied alpha.
  colour.blend = gpu::BlendState{{gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add},
                                 {gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add}};
  d.fragment = gpu::vk::FragmentState{{fragment,
                                       "dot_scope_fragment",
                                       {{"linear_target", gpu::is_srgb(format) ? 1.0 : 0.0},
                                        {"floating_capsule", floating ? 1.0 : 0.0},
                                        {"recording_look", looks == Looks::recording ? 1.0 : 0.0}}},
                                      {colour}};
  d.topology = gpu::PrimitiveTopology::TriangleList;
  return device.create_render_pipeline(d);
}

bool fits_recording_look(const DotUniforms& u) {
  // The shader's transcribing, done and failed looks weigh nothing while cool, done and fail are
  // 0, and the ears draw only where field.y is over a half.
  return u.cool <= 0 && u.ears[0] <= 0 && u.ears[1] <= 0 && u.field[1] <= 0.5f;
}

const kivra::gpu::vk::RenderPipeline& Painter::pipeline_for(const DotUniforms& u) {
  if (recording_pipeline_ && fits_recording_look(u)) return *recording_pipeline_;
  if (!pipeline_) pipeline_ = recipe_->make(Looks::every);
  return *pipeline_;
}

std::optional<Painter::Recipe> Painter::recipe() const { return recipe_; }

bool Painter::adopt(const Recipe& from, kivra::gpu::vk::RenderPipeline every) {
  if (pipeline_ || !recipe_ || recipe_->layout.state != from.layout.state) return false;
  pipeline_ = std::move(every);
  return true;
}

bool Painter::built_for(const kivra::gpu::vk::Device& device, kivra::gpu::TextureFormat format,
                        std::uint8_t kind) const {
  return recipe_ && device_ == device.state && format_ == format && floating_ == (kind == kFloating);
}

void Painter::take_pipeline(Painter&& warmed) {
  if (!warmed.recipe_) return;
  device_ = std::move(warmed.device_);
  format_ = warmed.format_;
  floating_ = warmed.floating_;
  recipe_ = std::move(warmed.recipe_);
  pipeline_ = std::move(warmed.pipeline_);
  recording_pipeline_ = std::move(warmed.recording_pipeline_);
  group_ = std::move(warmed.group_);
  uniform_buffer_ = std::move(warmed.uniform_buffer_);
  dots_buffer_ = std::move(warmed.dots_buffer_);
  immediates_ = warmed.immediates_;
  builds_ += std::exchange(warmed.builds_, 0);
  warmed.recipe_.reset();
  warmed.pipeline_.reset();
  warmed.recording_pipeline_.reset();
}

void Painter::draw_preview(const dot_scope::DotFrame& frame, const hud_placement::Placement& placement,
                           const HudTarget& target, const PreviewArea& area) {
  if (area.width < 1 || area.height < 1 || area.opacity <= 0) return;
  const auto to_pixels = [](float v) { return static_cast<std::uint32_t>(std::max(std::lround(v), 0L)); };
  const std::uint32_t w = to_pixels(area.width), h = to_pixels(area.height);
  dot_scope::DotFrame shown = frame;
  shown.opacity *= area.opacity;
  // The area stands for the HUD's 320-point window: the capsule sits in it where the HUD's own
  // placement puts it, as in the HUD's window, not in the area's middle.
  const float scale = area.width / kHudWindowWidth;
  const DotUniforms u = uniforms(shown, painter_placement(placement, kHudWindowWidth, area.height / scale),
                                 {w, h, scale, target.dark_appearance}, 0);
  // The capsule's reach inside the area, moved to the area and cut to its clip and the target.
  const Scissor reach = shaded_area(u, w, h);
  const auto x0 = static_cast<std::int64_t>(std::lround(area.x)) + reach.x;
  const auto y0 = static_cast<std::int64_t>(std::lround(area.y)) + reach.y;
  const std::int64_t left = std::max<std::int64_t>({x0, area.clip_x, 0});
  const std::int64_t top = std::max<std::int64_t>({y0, area.clip_y, 0});
  const std::int64_t right = std::min<std::int64_t>(
      {x0 + reach.width, std::int64_t{area.clip_x} + area.clip_width, std::int64_t{target.width}});
  const std::int64_t bottom = std::min<std::int64_t>(
      {y0 + reach.height, std::int64_t{area.clip_y} + area.clip_height, std::int64_t{target.height}});
  if (right <= left || bottom <= top) return;

  if (!built_for(target.device, target.format, placement.kind)) build(target.device, target.format, placement.kind);
  const auto bytes = std::as_bytes(std::span(&u, 1));
  if (!immediates_) target.queue.write_buffer(*uniform_buffer_, 0, bytes);
  std::array<std::uint32_t, kDotWords> words{};
  std::copy_n(shown.dots.begin(), std::min(shown.dots.size(), words.size()), words.begin());
  target.queue.write_buffer(*dots_buffer_, 0, std::as_bytes(std::span(words)));

  kivra::gpu::vk::RenderPassDescriptor pass;
  pass.label = kPreviewPassLabel;
  kivra::gpu::vk::RenderPassColorAttachment colour;
  colour.view = target.view;
  // The window's content is already in the target.
  colour.load = kivra::gpu::LoadOp::Load;
  pass.color_attachments.push_back(colour);
  auto p = target.encoder.begin_render_pass(pass);
  p.set_viewport(area.x, area.y, static_cast<float>(w), static_cast<float>(h), 0, 1);
  p.set_scissor_rect(static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                     static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top));
  p.set_pipeline(pipeline_for(u));
  p.set_bind_group(0, group_);
  if (immediates_) p.set_immediates(0, bytes);
  p.draw(0, 3, 0, 1);
  p.end();
}

kivra::el::text_spec::TextFont warning_font(float k) {
  kivra::el::text_spec::TextFont font;
  font.size = 12 * k;
  font.weight = 520;
  font.line_height = 16 * k;
  return font;
}

float warning_text_width(std::string_view text) { return kivra::text::measure::advance(text, warning_font()); }

float warning_reserve(float width) { return std::min(width + 22, 196.0f); }

float warning_ceiling(float width) { return width > 0 ? std::min(warning_reserve(width) + 84, 280.0f) : 84.0f; }

bool Painter::draw(Hud& hud, std::optional<dot_scope::DotFrame>& frame, const HudTarget& target,
                   std::chrono::steady_clock::time_point now, float interval, std::optional<std::string_view> warning) {
  // The island and the floating capsule widen for the text; the ears have no room for it.
  const bool text_room = hud.placement.kind == 0 || hud.placement.kind == 2;
  if (warning && !hud.warning_measured) {
    hud.warning_width = warning_text_width(*warning);
    hud.warning_measured = true;
    if (text_room) hud.scope.warning_ceiling = warning_ceiling(hud.warning_width);
  }
  warning_showed_ = warning_shows_;
  warning_shows_ = false;
  pitch_ = 0;
  if (!hud.animating) {
    last_.reset();
    redraw_->store(false);
    clear_pass(target.encoder, target.view, std::nullopt, std::nullopt, {});
    return true;
  }
  frame = hud.scope.step(hud, now, hud.reduce_motion, interval);
  // The frame on which the HUD stops animating still asks for one more, which clears the target
  // and hides the window; the overlay draws nothing while the flag is down.
  redraw_->store(true);
  if (frame->warn > 0.005f) {
    warning_shows_ = text_room && warning.has_value();
    if (warning_shows_) pitch_ = warning_reserve(hud.warning_width);
  } else {
    // The warning has faded: the next one is measured again. A warning that has only just come
    // keeps its text while its weight rises from 0.
    hud.warning_width = 0;
    hud.warning_measured = false;
    if (!hud.scope.warning) hud.warning_language.reset();
  }
  const std::uint8_t kind = hud.placement.kind;
  if (!built_for(target.device, target.format, kind)) build(target.device, target.format, kind);

  const float points_w = static_cast<float>(target.width) / target.scale;
  const float points_h = static_cast<float>(target.height) / target.scale;
  const DotUniforms u = uniforms(*frame, painter_placement(hud.placement, points_w, points_h),
                                 {target.width, target.height, target.scale, target.dark_appearance}, pitch_);
  last_ = u;
  shade(*frame, u, target, false, pipeline_for(u));
  return false;
}

void Painter::shade(const dot_scope::DotFrame& frame, const DotUniforms& u, const HudTarget& target, bool whole,
                    const kivra::gpu::vk::RenderPipeline& pipeline) {
  const auto bytes = std::as_bytes(std::span(&u, 1));
  if (!immediates_) target.queue.write_buffer(*uniform_buffer_, 0, bytes);
  std::array<std::uint32_t, kDotWords> words{};
  std::copy_n(frame.dots.begin(), std::min(frame.dots.size(), words.size()), words.begin());
  target.queue.write_buffer(*dots_buffer_, 0, std::as_bytes(std::span(words)));
  clear_pass(target.encoder, target.view, pipeline, group_, immediates_ ? bytes : std::span<const std::byte>{},
             whole ? Scissor{0, 0, target.width, target.height} : shaded_area(u, target.width, target.height));
}

void Painter::warm(const Hud& hud, const HudTarget& target, std::chrono::steady_clock::time_point now, Looks looks) {
  Hud look = hud;
  const auto from = now - std::chrono::milliseconds(500);
  look.apply(HudUpdate{HudUpdate::Kind::recording_started}, from, false);
  look.tick(from);
  const bool redraw = redraw_->load();
  const auto last = last_;
  const bool shows = warning_shows_, showed = warning_showed_;
  const float pitch = pitch_;
  std::optional<dot_scope::DotFrame> frame;
  // A few steps into the recording, where the capsule is on screen with its dots.
  constexpr int kSteps = 30;
  for (int i = 1; i <= kSteps; ++i) {
    const auto at = from + (now - from) * i / kSteps;
    look.tick(at);
    frame = look.scope.step(look, at, false, 1.0f / 60);
  }
  const std::uint8_t kind = look.placement.kind;
  if (!built_for(target.device, target.format, kind)) build(target.device, target.format, kind);
  const DotUniforms u = uniforms(*frame, painter_placement(look.placement, static_cast<float>(target.width) / target.scale,
                                                           static_cast<float>(target.height) / target.scale),
                                 {target.width, target.height, target.scale, target.dark_appearance}, 0);
  // A software rasteriser generates a pipeline's code at its first draw: each is drawn with once.
  if (!recording_pipeline_) recording_pipeline_ = recipe_->make(Looks::recording);
  shade(*frame, u, target, true, *recording_pipeline_);
  if (looks == Looks::every) {
    if (!pipeline_) pipeline_ = recipe_->make(Looks::every);
    shade(*frame, u, target, true, *pipeline_);
  }
  redraw_->store(redraw);
  last_ = last;
  warning_shows_ = shows;
  warning_showed_ = showed;
  pitch_ = pitch;
}

}  // namespace tavrin::kivra_hud
