#include <algorithm>
#include <cmath>

#include "base/panic.hpp"
#include "kivra/render/renderer_state.hpp"

namespace kivra::render {

namespace {

// The record's area rounded outward, moved into the target and cut to it; none when empty.
std::optional<std::array<std::uint32_t, 4>> scissor_of(const Vec4& clip, std::array<float, 2> origin,
                                                       std::array<std::uint32_t, 2> size) {
  const float x0 = std::max(std::floor(clip[0]) - origin[0], 0.0F);
  const float y0 = std::max(std::floor(clip[1]) - origin[1], 0.0F);
  const float x1 = std::min(std::ceil(clip[2]) - origin[0], static_cast<float>(size[0]));
  const float y1 = std::min(std::ceil(clip[3]) - origin[1], static_cast<float>(size[1]));
  if (!(x1 > x0 && y1 > y0)) return std::nullopt;
  return std::array{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
                    static_cast<std::uint32_t>(y1 - y0)};
}

bool bounded(const Vec4& clip) {
  return clip[0] > -1000000.0F || clip[1] > -1000000.0F || clip[2] < 1000000.0F || clip[3] < 1000000.0F;
}

gpu::vk::RenderPassDescriptor frame_pass(const gpu::vk::TextureView& target, gpu::LoadOp load, gpu::StoreOp store,
                                         const Vec4& clear) {
  gpu::vk::RenderPassColorAttachment attachment;
  attachment.view = target;
  attachment.load = load;
  attachment.store = store;
  attachment.clear_value = {clear[0], clear[1], clear[2], clear[3]};
  gpu::vk::RenderPassDescriptor descriptor;
  descriptor.label = "frame";
  descriptor.color_attachments.emplace_back(std::move(attachment));
  return descriptor;
}

}  // namespace

void Renderer::State::check_range(std::uint32_t start, std::uint32_t end) const {
  for (const Layer& layer : layers) {
    if ((layer.start < start && start <= layer.end) || (layer.start < end && end <= layer.end)) {
      base::fatal("draw_range must not split a layer scope");
    }
  }
}

void Renderer::State::draw_into(gpu::vk::RenderPass& pass, const Into& into, std::uint32_t a, std::uint32_t b) {
  std::uint32_t current = a;
  while (current < b) {
    const auto layer = std::ranges::find_if(layers, [&](const Layer& l) { return l.start >= current && l.start < b; });
    if (layer == layers.end()) break;
    if (layer->end >= b) base::fatal("draw_range must not split a layer scope");
    draw_effects(pass, into, current, layer->start);
    const auto index = static_cast<std::size_t>(layer - layers.begin());
    if (targets[index]) {
      const bool left_out = planned_for(into) && hidden[layer->start] == kHidden;
      if (left_out) {
        ++hidden_drawn;
        current = layer->end + 1;
        continue;
      }
      count_shaded(into, layer->start, quad_box(composite_of(*layer)));
      const bool into_additive = into.layer >= 0 && layers[static_cast<std::size_t>(into.layer)].additive;
      const gpu::vk::RenderPipeline* pipeline = nullptr;
      if (into_additive) {
        if (!dissolve_composite) base::fatal("prepared dissolve");
        pipeline = &*dissolve_composite;
      } else {
        pipeline = composite_for(into.format);
        if (pipeline == nullptr) base::fatal("Renderer::add_format first");
      }
      pass.set_pipeline(*pipeline);
      bind_springs(pass);
      pass.set_bind_group(0, targets[index]->composite_group);
      pass.set_vertex_buffer(0, targets[index]->composite_record);
      pass.draw(0, 4, 0, 1);
    } else if (layer->opacity == 1.0F) {
      if (bounded(layer->clip)) {
        const auto scissor = scissor_of(layer->clip, into.origin, into.size);
        if (scissor) {
          const auto previous = pass_scissor;
          set_scissor(pass, *scissor);
          draw_into(pass, into, layer->start + 1, layer->end);
          set_scissor(pass, previous);
        }
      } else {
        draw_into(pass, into, layer->start + 1, layer->end);
      }
    }
    current = layer->end + 1;
  }
  if (current < b) draw_effects(pass, into, current, b);
}

void Renderer::State::draw_effects(gpu::vk::RenderPass& pass, const Into& into, std::uint32_t a, std::uint32_t b) {
  std::uint32_t current = a;
  auto slot = std::ranges::lower_bound(effect_slots, a, {}, &std::pair<std::uint32_t, Instance>::first);
  for (; slot != effect_slots.end() && slot->first < b; ++slot) {
    draw_batches(pass, into, current, slot->first + 1);
    current = slot->first + 1;
    const Instance& record = slot->second;
    if (record.params[1] == 13.0F) {
      draw_backdrop(pass, into, slot->first, record);
      continue;
    }
    // Effect slots hand the area to the caller.
    if (record.params[1] != 12.0F || into.effect == nullptr || !*into.effect) continue;
    const auto area = scissor_of(record.clip, into.origin, into.size);
    if (!area) continue;
    const auto previous = pass_scissor;
    set_scissor(pass, *area);
    EffectContext context;
    context.uv = record.uv;
    context.target_origin = into.origin;
    context.target_size = into.size;
    context.record = record;
    context.index = slot->first;
    context.code = (static_cast<std::uint32_t>(std::clamp(record.border[0], 0.0F, 65535.0F)) & 0xFFFFU) |
                   ((static_cast<std::uint32_t>(std::clamp(record.border[1], 0.0F, 65535.0F)) & 0xFFFFU) << 16);
    context.data = record.params[3];
    context.format = into.format;
    context.in_layer = into.layer >= 0;
    context.not_srgb = not_srgb;
    // An effect maps its drawing onto the target's own size.
    pass.set_viewport(0, 0, static_cast<float>(into.size[0]), static_cast<float>(into.size[1]), 0, 1);
    (*into.effect)(pass, context);
    pass.set_viewport(0, 0, into.viewport_size()[0], into.viewport_size()[1], 0, 1);
    set_scissor(pass, previous);
  }
  draw_batches(pass, into, current, b);
}

void Renderer::State::set_scissor(gpu::vk::RenderPass& pass, std::array<std::uint32_t, 4> scissor) {
  if (scissor_limit) {
    const auto& l = *scissor_limit;
    const std::uint32_t x0 = std::max(scissor[0], l[0]);
    const std::uint32_t y0 = std::max(scissor[1], l[1]);
    const std::uint32_t x1 = std::max(std::min(scissor[0] + scissor[2], l[0] + l[2]), x0);
    const std::uint32_t y1 = std::max(std::min(scissor[1] + scissor[3], l[1] + l[3]), y0);
    scissor = {x0, y0, x1 - x0, y1 - y0};
  }
  pass_scissor = scissor;
  pass.set_scissor_rect(scissor[0], scissor[1], scissor[2], scissor[3]);
}

// A backdrop blur ends the target's pass, copies the region under the record out of the target,
// blurs it through the pyramid, begins the pass again over what was drawn and composites the
// blurred picture inside the record. Without its plan, an encoder or a target to copy from, the
// record draws nothing.
void Renderer::State::draw_backdrop(gpu::vk::RenderPass& pass, const Into& into, std::uint32_t index,
                                    const Instance& record) {
  if (!backdrop || into.encoder == nullptr || !into.target) return;
  const backdrop_blur::Record* planned = backdrop->find(index);
  const gpu::vk::RenderPipeline* pipeline = backdrop->find_composite(into.format);
  if (planned == nullptr || pipeline == nullptr) return;
  // In the frame target, the desktop under the window stands for what lies beneath, when given:
  // it sits at the window's origin.
  const bool from_under = into.layer < 0 && under && under->format == into.format;
  const gpu::vk::Texture source = from_under ? under->texture : into.target->texture();
  const std::array<float, 2> source_origin = from_under ? std::array{0.0F, 0.0F} : into.origin;
  if ((source.usage() & gpu::usage::COPY_SRC) == 0 || source.format() != into.format) return;
  const auto copy = std::ranges::find_if(backdrops, [&](const BackdropCopy& c) { return c.format == into.format; });
  if (copy == backdrops.end()) return;
  const Vec4 cut{std::max(record.rect[0], record.clip[0]), std::max(record.rect[1], record.clip[1]),
                 std::min(record.rect[0] + record.rect[2], record.clip[2]),
                 std::min(record.rect[1] + record.rect[3], record.clip[3])};
  const auto area = scissor_of(cut, into.origin, into.size);
  if (!area) return;
  auto& encoder = *into.encoder;
  // The desktop's picture blurred as before, for the dot or clock drawn again on the glass: only
  // the composite is drawn, in the pass as it is.
  if (from_under && backdrop->holds(into.format, *planned, under->serial)) {
    composite_backdrop(pass, into, index, *planned, *pipeline, *area);
    return;
  }
  pass.end();
  if (into.layer >= 0) {
    // A group's copy holds only the group's own pixels.
    gpu::vk::RenderPassColorAttachment clear;
    clear.view = copy->view;
    clear.load = gpu::LoadOp::Clear;
    clear.clear_value = {0, 0, 0, 0};
    gpu::vk::RenderPassDescriptor descriptor;
    descriptor.label = "backdrop clear";
    descriptor.color_attachments.emplace_back(std::move(clear));
    encoder.begin_render_pass(descriptor).end();
  }
  // The region, in window positions, from the target placed at its origin.
  const auto extent = source.size();
  const std::array<std::uint32_t, 2> texture_size{extent.width, extent.height};
  const std::array<std::uint32_t, 2> copy_size{copy->width, copy->height};
  std::array<std::uint32_t, 2> from{};
  std::array<std::uint32_t, 2> to{};
  std::array<std::uint32_t, 2> span{};
  for (std::size_t axis = 0; axis < 2; ++axis) {
    const float o = std::ceil(source_origin[axis]);
    const float s = std::max({std::floor(planned->region[axis]), o, 0.0F});
    const float e = std::min({std::ceil(planned->region[axis + 2]),
                              source_origin[axis] + static_cast<float>(std::min(texture_size[axis], into.size[axis])),
                              static_cast<float>(copy_size[axis])});
    from[axis] = static_cast<std::uint32_t>(s - o);
    to[axis] = static_cast<std::uint32_t>(s);
    span[axis] = static_cast<std::uint32_t>(std::max(e - s, 0.0F));
  }
  if (span[0] > 0 && span[1] > 0) {
    encoder.copy_texture_to_texture(source, 0, {from[0], from[1], 0}, copy->texture, 0, {to[0], to[1], 0},
                                    {span[0], span[1], 1});
  }
  backdrop->run(encoder, into.format, *planned, from_under ? std::optional(under->serial) : std::nullopt);
  gpu::vk::RenderPassColorAttachment again;
  again.view = *into.target;
  again.load = gpu::LoadOp::Load;
  gpu::vk::RenderPassDescriptor descriptor;
  descriptor.label = into.layer >= 0 ? "isolated group" : "frame";
  descriptor.color_attachments.emplace_back(std::move(again));
  pass = encoder.begin_render_pass(descriptor);
  pass.set_viewport(0, 0, into.viewport_size()[0], into.viewport_size()[1], 0, 1);
  composite_backdrop(pass, into, index, *planned, *pipeline, *area);
}

void Renderer::State::composite_backdrop(gpu::vk::RenderPass& pass, const Into& into, std::uint32_t index,
                                         const backdrop_blur::Record& planned, const gpu::vk::RenderPipeline& pipeline,
                                         std::array<std::uint32_t, 4> area) {
  const auto previous = pass_scissor;
  const std::uint32_t x0 = std::max(area[0], previous[0]);
  const std::uint32_t y0 = std::max(area[1], previous[1]);
  const std::uint32_t x1 = std::min(area[0] + area[2], previous[0] + previous[2]);
  const std::uint32_t y1 = std::min(area[1] + area[3], previous[1] + previous[3]);
  if (x1 > x0 && y1 > y0) {
    pass.set_scissor_rect(x0, y0, x1 - x0, y1 - y0);
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, into.layer >= 0 ? targets[static_cast<std::size_t>(into.layer)]->default_group : default_group);
    pass.set_bind_group(1, backdrop->result(), {static_cast<std::uint32_t>(planned.ordinal * backdrop_blur::kBlockBytes)});
    pass.set_vertex_buffer(0, instances);
    pass.draw(0, 4, index, index + 1);
  }
  set_scissor(pass, previous);
}

// Records [a, b) with each native surface drawn just before the record at its order, into the
// target being drawn: the frame's or an isolated group's, which `place_layer_surfaces` readied.
void Renderer::State::draw_batches(gpu::vk::RenderPass& pass, const Into& into, std::uint32_t a, std::uint32_t b) {
  if (!surfaces) {
    draw_records(pass, into, a, b);
    return;
  }
  const bool dissolving = into.layer >= 0 && layers[static_cast<std::size_t>(into.layer)].additive;
  const auto prepared = surfaces->prepared();
  std::uint32_t current = a;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    const std::uint32_t order = prepared[i].order;
    if (order < a || order >= b) continue;
    draw_records(pass, into, current, order);
    surfaces->draw(pass, i, into.format, dissolving);
    current = std::max(current, order);
  }
  draw_records(pass, into, current, b);
}

// A surface inside isolated groups is drawn where its records are: into the target of the nearest
// enclosing group that has one, or nowhere when a group on the way hides its content. Its uniforms
// place it in window pixels, so the projection moves to that target's origin.
void Renderer::State::place_layer_surfaces() {
  if (!surfaces || layers.empty()) return;
  const auto prepared = surfaces->prepared();
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    const std::uint32_t order = prepared[i].order;
    int layer = -1;  // scopes open in start order, so the last one holding the order is the innermost
    for (std::size_t l = 0; l < layers.size(); ++l) {
      if (layers[l].start < order && order < layers[l].end) layer = static_cast<int>(l);
    }
    for (; layer >= 0; layer = layers[static_cast<std::size_t>(layer)].parent) {
      const Layer& scope = layers[static_cast<std::size_t>(layer)];
      const auto& target = targets[static_cast<std::size_t>(layer)];
      if (target) {
        if (!scope.draw_children) break;
        surfaces->add_format(device, kLayerFormat);
        if (scope.additive) surfaces->prepare_dissolve(device, kLayerFormat);
        // Mapped as the layer's records are: through the projection its pass's viewport holds.
        surfaces->place_in_target(i, scope.origin,
                                  {projected_span(static_cast<std::uint32_t>(std::ceil(scope.size[0]))),
                                   projected_span(static_cast<std::uint32_t>(std::ceil(scope.size[1])))});
        break;
      }
      if (scope.opacity != 1.0F) break;
    }
  }
}

// Surfaces placed after the last record are drawn over everything.
void Renderer::State::draw_trailing_surfaces(gpu::vk::RenderPass& pass, const Into& into) {
  if (!surfaces) return;
  const auto prepared = surfaces->prepared();
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    if (prepared[i].order >= count) surfaces->draw(pass, i, into.format, false);
  }
}

void Renderer::State::draw_records(gpu::vk::RenderPass& pass, const Into& into, std::uint32_t a, std::uint32_t b) {
  if (a >= b) return;
  const bool into_additive = into.layer >= 0 && layers[static_cast<std::size_t>(into.layer)].additive;
  if (into_additive && !dissolve) base::fatal("prepared dissolve");
  if (!into_additive && pipeline_for(into.format) == nullptr) base::fatal("Renderer::add_format first");
  // The pipeline of every kind is taken only when a record needs it: a first frame of common
  // kinds draws without waiting for its compile.
  const gpu::vk::RenderPipeline* every = into_additive ? &*dissolve : nullptr;
  const auto every_kind = [&] {
    if (every == nullptr) every = general(into.format);
    return every;
  };
  bind_springs(pass);
  pass.set_vertex_buffer(0, instances);
  const bool leave_out = planned_for(into);
  // Runs of one common kind are drawn by that kind's own pipeline.
  const gpu::vk::RenderPipeline* current = nullptr;
  const auto use = [&](const gpu::vk::RenderPipeline* wanted) {
    if (wanted == current) return;
    pass.set_pipeline(*wanted);
    current = wanted;
  };
  const auto pipeline_of = [&](std::uint32_t i) {
    if (into_additive) return every;
    const float kind = retained[i].params[1];
    const bool common = std::ranges::any_of(kCommonKinds, [&](int k) { return kind == static_cast<float>(k); });
    if (!common) return every_kind();
    const auto* only = kind_pipeline(into.format, static_cast<int>(kind));
    return only != nullptr ? only : every_kind();
  };
  const auto draw_run = [&](std::uint32_t i, std::uint32_t j) {
    while (i < j) {
      const auto* wanted = pipeline_of(i);
      std::uint32_t k = i + 1;
      while (k < j && pipeline_of(k) == wanted) ++k;
      use(wanted);
      pass.draw(0, 4, i, k);
      i = k;
    }
  };
  auto batch = std::ranges::upper_bound(batches, a, {}, &Batch::end);
  for (; batch != batches.end() && batch->start < b; ++batch) {
    const auto& group = into.layer >= 0 ? target_group(*targets[static_cast<std::size_t>(into.layer)], batch->bind)
                                        : frame_group(batch->bind);
    pass.set_bind_group(0, group);
    const std::uint32_t first = std::max(batch->start, a);
    const std::uint32_t last = std::min(batch->end, b);
    // The runs of records the pass keeps, each drawn by one call.
    for (std::uint32_t i = first; i < last;) {
      if (leave_out && hidden[i] == kHidden) {
        ++hidden_drawn;
        ++i;
        continue;
      }
      if (leave_out && hidden[i] >= kFirstPieces) {
        // Each piece a scissor of its own inside the pass's: the same fragments, fewer of them.
        const Pieces& cut = pieces[hidden[i] - kFirstPieces];
        const auto outer = pass_scissor;
        for (std::uint32_t k = 0; k < cut.count; ++k) {
          const PixelBox& b = cut.boxes[k];
          const std::int32_t x0 = std::max(b[0], static_cast<std::int32_t>(outer[0]));
          const std::int32_t y0 = std::max(b[1], static_cast<std::int32_t>(outer[1]));
          const std::int32_t x1 = std::min(b[2], static_cast<std::int32_t>(outer[0] + outer[2]));
          const std::int32_t y1 = std::min(b[3], static_cast<std::int32_t>(outer[1] + outer[3]));
          if (x1 <= x0 || y1 <= y0) continue;
          pass_scissor = {static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
                          static_cast<std::uint32_t>(y1 - y0)};
          pass.set_scissor_rect(pass_scissor[0], pass_scissor[1], pass_scissor[2], pass_scissor[3]);
          count_shaded(into, i, quad_box(retained[i]));
          // A filled box's middle: its fill alone, as the rectangles' code gives it there.
          const auto* solid = ((cut.solid >> k) & 1U) != 0 && !into_additive ? solid_pipeline(into.format) : nullptr;
          if (solid != nullptr) {
            if (into.layer < 0) solid_in_frame += std::uint64_t(x1 - x0) * std::uint64_t(y1 - y0);
            use(solid);
            pass.draw(0, 4, i, i + 1);
          } else {
            draw_run(i, i + 1);
          }
        }
        pass_scissor = outer;
        pass.set_scissor_rect(outer[0], outer[1], outer[2], outer[3]);
        if (cut.trimmed) ++trimmed_drawn;
        ++i;
        continue;
      }
      std::uint32_t j = i;
      for (; j < last && !(leave_out && hidden[j] != kDrawn); ++j) count_shaded(into, j, quad_box(retained[j]));
      draw_run(i, j);
      i = j;
    }
  }
}

void Renderer::draw(gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& target, const Vec4& clear) {
  State& s = *state_;
  s.encode_layers(encoder);
  auto descriptor = frame_pass(target, gpu::LoadOp::Clear, gpu::StoreOp::Store, clear);
  if (s.surfaces) descriptor.timestamp_writes = s.surfaces->timestamp_writes();
  auto pass = encoder.begin_render_pass(descriptor);
  State::Into into{s.format, -1, {0, 0}, {s.frame_width, s.frame_height}, nullptr, &encoder, target};
  s.pass_scissor = {0, 0, s.frame_width, s.frame_height};
  s.plan_hidden(-1, s.pass_scissor);
  if (s.count > 0) s.draw_into(pass, into, 0, s.count);
  s.hidden_planned = false;
  s.draw_trailing_surfaces(pass, into);
}

void Renderer::draw_over(gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& target) {
  State& s = *state_;
  s.encode_layers(encoder);
  auto descriptor = frame_pass(target, gpu::LoadOp::Load, gpu::StoreOp::Store, {});
  if (s.surfaces) descriptor.timestamp_writes = s.surfaces->timestamp_writes();
  auto pass = encoder.begin_render_pass(descriptor);
  State::Into into{s.format, -1, {0, 0}, {s.frame_width, s.frame_height}, nullptr, &encoder, target};
  s.pass_scissor = {0, 0, s.frame_width, s.frame_height};
  if (s.count > 0) s.draw_into(pass, into, 0, s.count);
  s.draw_trailing_surfaces(pass, into);
}

void Renderer::draw_range(gpu::vk::RenderPass& pass, gpu::TextureFormat format, std::uint32_t start, std::uint32_t end) {
  State& s = *state_;
  if (start >= end && end != s.count) return;
  s.check_range(start, end);
  if (s.belt) s.belt->submit();
  State::Into into{format, -1, {0, 0}, {s.frame_width, s.frame_height}, nullptr};
  s.pass_scissor = {0, 0, s.frame_width, s.frame_height};
  s.draw_into(pass, into, start, end);
}

void Renderer::draw_target_range_with(gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& target,
                                      gpu::TextureFormat format, gpu::LoadOp load, gpu::StoreOp store,
                                      std::uint32_t start, std::uint32_t end, const EffectCallback& effect) {
  State& s = *state_;
  if (start >= end && end != s.count) return;
  s.check_range(start, end);
  if (s.belt) s.belt->flush(encoder);
  auto pass = encoder.begin_render_pass(frame_pass(target, load, store, {}));
  State::Into into{format, -1, {0, 0}, {s.frame_width, s.frame_height}, &effect, &encoder, target};
  s.pass_scissor = {0, 0, s.frame_width, s.frame_height};
  s.draw_into(pass, into, start, end);
}

void Renderer::encode_layers(gpu::vk::CommandEncoder& encoder) { state_->encode_layers(encoder); }

void Renderer::set_format(const gpu::vk::Device& device, gpu::TextureFormat format) {
  State& s = *state_;
  s.device = device;
  if (format != s.format) {
    // The picture under the window is kept in the frame's format.
    s.under.reset();
    s.extra_pipelines.emplace_back(s.format, std::move(s.main_pipeline));
    const auto kept = std::ranges::find_if(s.extra_pipelines, [&](const auto& p) { return p.first == format; });
    if (kept != s.extra_pipelines.end()) {
      s.main_pipeline = std::move(kept->second);
      s.extra_pipelines.erase(kept);
    } else {
      s.main_pipeline = s.make_pipeline(format, false);
    }
    s.format = format;
  }
  s.not_srgb = !gpu::is_srgb(format);
  if (s.surfaces) s.surfaces->add_format(device, format);
}

std::vector<PipelineAhead> Renderer::first_frame_pipelines(gpu::TextureFormat format) {
  std::vector<PipelineAhead> wanted{{format, -1}};
  for (const int kind : kCommonKinds) wanted.push_back({format, kind});
  wanted.push_back({format, kSolidKind});
  wanted.push_back({format, kCompositeKind});
  wanted.push_back({kLayerFormat, -1});
  wanted.push_back({kLayerFormat, kCommonKinds.front()});
  wanted.push_back({kLayerFormat, kSolidKind});
  return wanted;
}

std::vector<PipelineAhead> Renderer::shown_again_pipelines(gpu::TextureFormat format) {
  auto wanted = first_frame_pipelines(format);
  // The middles' pipeline too: until it is made, a box draws its middle itself.
  for (auto& want : wanted) {
    want.later = want.kind >= 0 && (want.kind == kCompositeKind || want.kind == kSolidKind || want.format == kLayerFormat);
  }
  return wanted;
}

void Renderer::add_format(const gpu::vk::Device& device, gpu::TextureFormat format) {
  State& s = *state_;
  if (s.pipeline_for(format) == nullptr) s.extra_pipelines.emplace_back(format, s.make_pipeline(format, false));
  if (s.surfaces) s.surfaces->add_format(device, format);
}

void Renderer::write_buffer(const gpu::vk::Device& device, const gpu::vk::Queue& queue, gpu::vk::CommandEncoder& encoder,
                            const gpu::vk::Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data) {
  State& s = *state_;
  if (!s.direct_belt) s.direct_belt.emplace(device, queue);
  s.direct_belt->write_buffer(buffer, offset, data);
  s.direct_belt->record(encoder);
}

void Renderer::before_submit(gpu::vk::CommandEncoder& encoder) {
  State& s = *state_;
  if (s.belt) s.belt->submit();
  if (s.direct_belt) s.direct_belt->flush(encoder);
}

std::uint64_t Renderer::submit(const gpu::vk::Queue& queue, gpu::vk::CommandEncoder&& encoder) {
  before_submit(encoder);
  State& s = *state_;
  const std::uint64_t value = s.surfaces ? s.surfaces->submit(queue, std::move(encoder)) : queue.submit({encoder.finish()});
  if (!s.first_submission) s.first_submission = value;
  return value;
}

}  // namespace kivra::render
