#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/panic.hpp"
#include "kivra/render/renderer_state.hpp"

namespace kivra::render {

std::uint32_t projected_span(std::uint32_t pixels) {
  // Every device takes a viewport this large.
  constexpr std::uint32_t kLargestViewport = 4096;
  const std::uint32_t span = std::bit_ceil(std::max(pixels, 1U));
  return span <= kLargestViewport ? span : pixels;
}

namespace {

constexpr float kUnbounded = 1.0e30F;
constexpr Box kEverywhere{-kUnbounded, -kUnbounded, kUnbounded, kUnbounded};

bool unbounded_clip(const Vec4& clip) { return clip[0] <= -1000000.0F && clip[1] <= -1000000.0F && clip[2] >= 1000000.0F && clip[3] >= 1000000.0F; }

Box intersect(const Box& a, const Box& b) {
  return {std::max(a[0], b[0]), std::max(a[1], b[1]), std::min(a[2], b[2]), std::min(a[3], b[3])};
}
Box grow(const Box& a, float by) { return {a[0] - by, a[1] - by, a[2] + by, a[3] + by}; }
bool empty(const Box& a) { return !(a[2] > a[0] && a[3] > a[1]); }
Box merge(const Box& a, const Box& b) {
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
}
Box clip_box(const Vec4& clip) { return {clip[0], clip[1], clip[2], clip[3]}; }
Box rect_box(const Vec4& rect) { return {rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]}; }

std::uint64_t key_word(const Vec4& v) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const float x = v[i];
    const std::uint64_t value =
        std::isnan(x) || x <= 0 ? 0 : (x >= 4294967295.0F ? 0xFFFFFFFFULL : static_cast<std::uint64_t>(x));
    out |= (value & 0xFFFFULL) << (16 * i);
  }
  return out;
}

// Whether a record blends nothing into its target: a rounded rectangle, shadow, glyph, inset
// shadow, stroke or triangle whose colours are all transparent (premultiplied, so all zero).
bool leaves_nothing(const Instance& record) {
  const float kind = record.params[1];
  const auto zero = [](const Vec4& c) { return c[0] == 0.0F && c[1] == 0.0F && c[2] == 0.0F && c[3] == 0.0F; };
  if (kind == 0.0F) return zero(record.fill) && zero(record.border);
  if (kind == 1.0F || kind == 2.0F || kind == 3.0F || kind == 5.0F || kind == 6.0F) return zero(record.fill);
  return false;
}

std::uint32_t bucket(float size) {
  const auto whole = static_cast<std::uint32_t>(std::max(std::ceil(size), 1.0F));
  return (whole + 63) / 64 * 64;
}

// The kind-8 record that composites a layer's target into its parent, at the layer's place.
// A pass into a layer's texture that starts it transparent.
gpu::vk::RenderPassDescriptor cleared_group_pass(const gpu::vk::TextureView& view) {
  gpu::vk::RenderPassColorAttachment attachment;
  attachment.view = view;
  attachment.load = gpu::LoadOp::Clear;
  attachment.clear_value = {0, 0, 0, 0};
  gpu::vk::RenderPassDescriptor descriptor;
  descriptor.label = "isolated group";
  descriptor.color_attachments.emplace_back(std::move(attachment));
  return descriptor;
}

}  // namespace

Instance composite_of(const Layer& layer) {
  Instance composite;
  composite.rect = {layer.origin[0], layer.origin[1], layer.size[0], layer.size[1]};
  composite.fill = {0, 0, 0, layer.opacity};
  composite.params = {layer.additive ? 1.0F : 0.0F, 8.0F, 0.0F, 0.0F};
  composite.clip = layer.clip;
  composite.fade = layer.fade;
  if (layer.turned) composite.border = {0, layer.angle, layer.pivot[0], layer.pivot[1]};
  return composite;
}


Box turned_box(const Box& box, float angle, std::array<float, 2> pivot) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  Box out{kUnbounded, kUnbounded, -kUnbounded, -kUnbounded};
  for (const auto& [x, y] : {std::pair{box[0], box[1]}, {box[2], box[1]}, {box[0], box[3]}, {box[2], box[3]}}) {
    const float qx = x - pivot[0];
    const float qy = y - pivot[1];
    const float tx = pivot[0] + c * qx - s * qy;
    const float ty = pivot[1] + s * qx + c * qy;
    out = {std::min(out[0], tx), std::min(out[1], ty), std::max(out[2], tx), std::max(out[3], ty)};
  }
  return out;
}

Box record_extent(const Instance& record) {
  const float kind = record.params[1];
  const float z = record.params[2];
  float by = 1.0F;
  if (kind > 0.5F && kind < 1.5F) {
    by = 3.0F * z + 1.0F;
  } else if (kind > 11.5F && kind < 12.5F) {
    by = z + 1.0F;
  } else if (kind < 0.5F || (kind > 3.5F && kind < 4.5F) || (kind > 9.5F && kind < 11.5F)) {
    by = 2.0F * z + 1.0F;
  } else if (kind > 1.5F && kind < 2.5F) {
    by = 0.0F;
  }
  Box box = grow(rect_box(record.rect), by);
  if (kind > 1.5F && kind < 2.5F && record.params[0] != 0.0F) {
    box = turned_box(box, record.params[0], {record.rect[0] + record.rect[2] * 0.5F, record.rect[1] + record.rect[3] * 0.5F});
  }
  return intersect(box, clip_box(record.clip));
}

void Renderer::State::build_layers(std::span<const Instance> instances) {
  ++generation;
  // Keyed targets of the last frame become spares, found again by key.
  for (auto& target : targets) {
    if (target && target->key) {
      spares.push_back(std::move(*target));
      target.reset();
    }
  }
  const Box frame{0, 0, static_cast<float>(frame_width), static_cast<float>(frame_height)};
  const bool with_surfaces = surfaces && !surfaces->prepared().empty();
  std::vector<int> stack;
  for (std::uint32_t i = 0; i < instances.size(); ++i) {
    const Instance& record = instances[i];
    const float kind = record.params[1];
    const bool begin = kind == 8.0F;
    const bool end = kind == 9.0F;
    if (stack.empty() && !begin) {
      if (end) base::fatal("unbalanced layer end");
      continue;
    }
    if (begin) {
      Layer layer;
      layer.parent = stack.empty() ? -1 : stack.back();
      layer.start = i;
      const Layer* parent = layer.parent >= 0 ? &layers[static_cast<std::size_t>(layer.parent)] : nullptr;
      layer.opacity = std::clamp(record.fill[3], 0.0F, 1.0F);
      if (std::isnan(record.fill[3])) layer.opacity = 0.0F;
      layer.blur = std::clamp(record.params[2], 0.0F, 64.0F);
      if (std::isnan(layer.blur)) layer.blur = 0.0F;
      layer.padding = std::ceil(3.0F * layer.blur) + (parent ? parent->padding : 0.0F);
      layer.additive = record.params[0] == 1.0F;
      if (record.params[3] == 1.0F) layer.key = LayerKey{key_word(record.radii), key_word(record.uv)};
      if (parent != nullptr) {
        const bool parent_retained =
            parent->key && std::ranges::any_of(spares, [&](const Target& t) { return t.key == parent->key; });
        if (parent->opacity == 0.0F || parent_retained) layer.opacity = 0.0F;
      }
      layer.turned = record.border[1] != 0.0F;
      layer.angle = record.border[1];
      layer.pivot = {record.border[2], record.border[3]};
      layer.clip = record.clip;
      layer.fade = record.fade;
      if (parent == nullptr) {
        layer.reach = kEverywhere;
      } else if (parent->in_turned_space) {
        layer.reach = kEverywhere;
      } else {
        layer.reach = grow(intersect(clip_box(parent->clip), parent->reach), std::ceil(3.0F * parent->blur));
      }
      layer.in_turned_space = layer.turned || (parent != nullptr && parent->in_turned_space);
      if (layer.in_turned_space) {
        Box box = parent != nullptr && parent->in_turned_space ? parent->reach_box
                                                               : grow(frame, parent ? parent->padding : 0.0F);
        box = intersect(box, clip_box(layer.clip));
        if (layer.turned) box = turned_box(box, -layer.angle, layer.pivot);
        layer.reach_box = box;
      }
      layer.bounds = rect_box(record.rect);
      stack.push_back(static_cast<int>(layers.size()));
      layers.push_back(layer);
      continue;
    }
    Layer& top = layers[static_cast<std::size_t>(stack.back())];
    if (!end) {
      if (top.key) continue;
      const Box extent = record_extent(record);
      if (!empty(extent)) top.bounds = merge(top.bounds, extent);
      if (!top.draws && !empty(extent) && !leaves_nothing(record)) top.draws = true;
      continue;
    }
    top.end = i;
    stack.pop_back();
    const float pad = std::ceil(3.0F * top.blur);
    const Box limit = top.in_turned_space ? top.reach_box : intersect(clip_box(top.clip), top.reach);
    Box placement{
        std::floor(std::max({top.bounds[0] - pad, limit[0] - pad, -top.padding})),
        std::floor(std::max({top.bounds[1] - pad, limit[1] - pad, -top.padding})),
        std::ceil(std::min({top.bounds[2] + pad, limit[2] + pad, frame[2] + top.padding})),
        std::ceil(std::min({top.bounds[3] + pad, limit[3] + pad, frame[3] + top.padding})),
    };
    if (top.key) {
      const Box rect = rect_box(instances[top.start].rect);
      top.bounds = {std::floor(rect[0]), std::floor(rect[1]), std::ceil(rect[2]), std::ceil(rect[3])};
    } else {
      top.bounds = placement;
    }
    if (empty(placement)) top.opacity = 0.0F;
    // A layer with nothing to draw inside (a full-window scope kept for a fade or a clip, say)
    // composites transparent pixels: it is left out. A native surface may draw in any scope.
    if (!top.key && !top.draws && !with_surfaces) top.opacity = 0.0F;
    if (top.parent >= 0 && (top.draws || top.key)) layers[static_cast<std::size_t>(top.parent)].draws = true;
    Box box = top.bounds;
    if (top.turned) box = turned_box(box, top.angle, top.pivot);
    if (top.parent >= 0 && !empty(box)) {
      Layer& parent = layers[static_cast<std::size_t>(top.parent)];
      if (!parent.key) parent.bounds = merge(parent.bounds, box);
    }
  }
  if (!stack.empty()) base::fatal("unclosed layer scope");
  targets.resize(layers.size());

  // Retained layers first: a spare with the layer's key is composited without drawing.
  retained_bytes = 0;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    Layer& layer = layers[i];
    layer.origin = {layer.bounds[0], layer.bounds[1]};
    layer.size = {std::max(layer.bounds[2] - layer.bounds[0], 0.0F), std::max(layer.bounds[3] - layer.bounds[1], 0.0F)};
    if (layer.size[0] <= 0 || layer.size[1] <= 0) layer.opacity = 0.0F;
    if (!layer.key || layer.opacity <= 0.0F) continue;
    const auto spare = std::ranges::find_if(spares, [&](const Target& t) { return t.key == layer.key; });
    if (spare == spares.end()) continue;
    const bool fits = spare->bytes() + retained_bytes <= kLayerBudget;
    const bool empty_scope = layer.end == layer.start + 1;
    if (!fits && !empty_scope) continue;
    Target target = std::move(*spare);
    spares.erase(spare);
    if (!fits) target.key.reset();
    retained_bytes += target.bytes();
    target.generation = generation;
    target.redrawn = false;
    targets[i] = std::move(target);
    layer.draw_children = false;
  }

  const std::uint32_t largest = std::min<std::uint32_t>(device.limits().max_texture_dimension_2d, 4096);
  for (std::size_t i = 0; i < layers.size(); ++i) {
    Layer& layer = layers[i];
    auto& slot = targets[i];
    if (!layer.draw_children) {
      // Retained content: its composite record is written below, stretched when the size moved.
      Instance composite = composite_of(layer);
      if (std::fabs(layer.size[0] - slot->rendered_size[0]) > 0.5F ||
          std::fabs(layer.size[1] - slot->rendered_size[1]) > 0.5F) {
        composite.uv = {0, 0, slot->rendered_size[0], slot->rendered_size[1]};
      }
      upload_belt().write_buffer(slot->composite_record, 0, std::as_bytes(std::span(&composite, 1)));
      continue;
    }
    if (layer.opacity <= 0.0F) {
      slot.reset();
      continue;
    }
    const float w = std::ceil(layer.size[0]);
    const float h = std::ceil(layer.size[1]);
    const std::uint32_t bw = bucket(w);
    const std::uint32_t bh = bucket(h);
    std::optional<Target> reused;
    if (layer.key) {
      const std::uint64_t bytes = std::uint64_t{bw} * bh * 8;
      if (bw <= largest && bh <= largest && bytes + retained_bytes <= kLayerBudget) {
        const auto spare = std::ranges::find_if(spares, [&](const Target& t) { return t.key == layer.key; });
        if (spare != spares.end()) {
          reused = std::move(*spare);
          spares.erase(spare);
        }
        auto spare_total = [&] {
          std::uint64_t total = 0;
          for (const auto& t : spares) total += t.bytes();
          return total;
        };
        while (!spares.empty() && retained_bytes + bytes + spare_total() > kLayerBudget) {
          spares.erase(std::ranges::min_element(spares, {}, &Target::generation));
        }
      } else {
        std::erase_if(spares, [&](const Target& t) { return t.key == layer.key; });
        layer.key.reset();
      }
    }
    const Layer* parent = layer.parent >= 0 ? &layers[static_cast<std::size_t>(layer.parent)] : nullptr;
    const bool plain = !layer.key && layer.opacity == 1.0F && !layer.additive && !(parent && parent->additive) &&
                       layer.blur == 0.0F && layer.fade[3] == 0 && unbounded_clip(layer.clip) && !layer.turned;
    if (plain) {
      slot.reset();
      continue;
    }
    if (!reused && slot && slot->width >= w && slot->height >= h &&
        ((slot->width == bw && slot->height == bh) ||
         static_cast<double>(slot->width) * slot->height <= 2.0 * static_cast<double>(w) * h)) {
      reused = std::move(*slot);
    }
    if (!reused || reused->width < w || reused->height < h) {
      Target made;
      gpu::TextureDescriptor texture;
      texture.label = "isolated group";
      texture.size = {bw, bh, 1};
      texture.format = kLayerFormat;
      texture.usage = gpu::usage::COPY_SRC | gpu::usage::TEXTURE_BINDING | gpu::usage::RENDER_ATTACHMENT;
      made.texture = device.create_texture(texture);
      made.view = made.texture.create_view();
      made.width = bw;
      made.height = bh;
      gpu::BufferDescriptor projection;
      projection.label = "layer projection";
      projection.size = 16;
      projection.usage = gpu::buffer_usage::UNIFORM | gpu::buffer_usage::COPY_DST;
      made.projection = device.create_buffer(projection);
      gpu::BufferDescriptor record;
      record.label = "instances";
      record.size = sizeof(Instance);
      record.usage = gpu::buffer_usage::VERTEX | gpu::buffer_usage::COPY_DST;
      made.composite_record = device.create_buffer(record);
      made.default_group = make_group(glyph_page0.view, glyph_page0.view, made.projection, 0);
      reused = std::move(made);
    }
    slot = std::move(reused);
    slot->key = layer.key;
    slot->generation = generation;
    slot->rendered_size = layer.size;
    slot->redrawn = true;
    if (slot->key) retained_bytes += slot->bytes();
    const float projection[4] = {layer.origin[0], layer.origin[1],
                                 static_cast<float>(projected_span(static_cast<std::uint32_t>(std::ceil(layer.size[0])))),
                                 static_cast<float>(projected_span(static_cast<std::uint32_t>(std::ceil(layer.size[1]))))};
    upload_belt().write_buffer(slot->projection, 0, std::as_bytes(std::span(projection)));
    const Instance composite = composite_of(layer);
    upload_belt().write_buffer(slot->composite_record, 0, std::as_bytes(std::span(&composite, 1)));
    if (layer.blur > 0.0F) {
      if (!gaussian) gaussian.emplace(device);
      if (!slot->gaussian) slot->gaussian.emplace(device, *gaussian, slot->texture, slot->width, slot->height);
      if (slot->gaussian->update(device, *gaussian, upload_belt(), {w, h}, layer.additive, layer.blur)) {
        ++blur_setups;
        slot->drawn_records.clear();
      }
    }
  }
  auto spare_total = [&] {
    std::uint64_t total = 0;
    for (const auto& t : spares) total += t.bytes();
    return total;
  };
  while (!spares.empty() && retained_bytes + spare_total() > kLayerBudget) {
    spares.erase(std::ranges::min_element(spares, {}, &Target::generation));
  }
  // Each composite samples its target into the nearest enclosing target, or the window.
  for (std::size_t i = 0; i < layers.size(); ++i) {
    auto& slot = targets[i];
    if (!slot) continue;
    int parent = layers[i].parent;
    while (parent >= 0 && !targets[static_cast<std::size_t>(parent)]) parent = layers[static_cast<std::size_t>(parent)].parent;
    if (slot->composite_parent == parent && slot->composite_group.state) continue;
    slot->composite_parent = parent;
    slot->composite_group = parent >= 0 ? make_group(glyph_page0.view, slot->view, targets[static_cast<std::size_t>(parent)]->projection, 0)
                                        : make_group(glyph_page0.view, slot->view, globals, projection_offset);
  }
  keep_layer_content(instances);
}

void Renderer::State::keep_layer_content(std::span<const Instance> instances) {
  // What a layer's drawing reads besides its records: the frame's size and colour flag, the atlas
  // pages' textures, and atlas texels that moved under records that did not (a glyph page
  // recycled, an image updated in place). Native surfaces and springs move without their records.
  const bool texels_moved = counters.glyph_rows > 0 || !changed_image_pages.empty();
  layer_content_keepable = !full_redraw && !springs_vertex.has_value() && !(surfaces && !surfaces->prepared().empty());
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const Layer& layer = layers[i];
    auto& slot = targets[i];
    if (!slot) continue;
    slot->kept = false;
    if (!layer.draw_children) continue;
    auto& places = slot->places_now;
    places.assign({static_cast<float>(frame_width), static_cast<float>(frame_height), not_srgb ? 1.0F : 0.0F,
                   static_cast<float>(page_generation), layer.origin[0], layer.origin[1], layer.size[0], layer.size[1]});
    // The layers inside: where each lands and how it is drawn into this one.
    for (std::size_t j = i + 1; j < layers.size() && layers[j].start < layer.end; ++j) {
      const Layer& inner = layers[j];
      const auto& t = targets[j];
      places.insert(places.end(), {inner.origin[0], inner.origin[1], inner.size[0], inner.size[1], inner.opacity,
                                   t ? 1.0F : 0.0F, inner.draw_children ? 1.0F : 0.0F, t ? t->rendered_size[0] : 0.0F,
                                   t ? t->rendered_size[1] : 0.0F});
    }
    if (!layer_content_keepable || texels_moved || slot->drawn_places != places) continue;
    const auto records = instances.subspan(layer.start, layer.end - layer.start + 1);
    if (slot->drawn_records.size() != records.size()) continue;
    Instance begin = records[0];
    begin.fill[3] = 0.0F;
    slot->kept = std::memcmp(&begin, slot->drawn_records.data(), sizeof(Instance)) == 0 &&
                 std::memcmp(records.data() + 1, slot->drawn_records.data() + 1,
                             (records.size() - 1) * sizeof(Instance)) == 0;
    if (slot->kept) slot->redrawn = false;
  }
}

const gpu::vk::BindGroup& Renderer::State::target_group(Target& target, const BatchBind& bind) {
  if (bind.atlas == BatchBind::Atlas::image) {
    if (bind.page >= image_pages.size() || !image_pages[bind.page]) return target.default_group;
  } else if (bind.page == 0 || bind.page - 1 >= glyph_pages.size()) {
    return target.default_group;
  }
  const std::pair key{bind.atlas == BatchBind::Atlas::glyph ? 1 : 0, bind.page};
  auto found = target.page_groups.find(key);
  if (found == target.page_groups.end()) {
    const auto group = bind.atlas == BatchBind::Atlas::glyph
                           ? make_group(glyph_pages[bind.page - 1].view, placeholder_view, target.projection, 0)
                           : make_group(glyph_page0.view, image_pages[bind.page]->view, target.projection, 0);
    found = target.page_groups.emplace(key, group).first;
  }
  return found->second;
}

void Renderer::State::refresh_target_groups() {
  for (auto& target : targets) {
    if (target && target->page_generation != page_generation) {
      target->page_groups.clear();
      target->page_generation = page_generation;
    }
  }
}

std::optional<std::array<std::uint32_t, 4>> Renderer::State::sampled_part(
    std::size_t i, std::span<const std::array<std::uint32_t, 4>> areas) const {
  const Layer& layer = layers[i];
  const Target& slot = *targets[i];
  // Only a plain composite into the window samples its texture at the pixels it covers alone:
  // a blur reads around each texel, a turned or retained layer maps it elsewhere, and an effect
  // slot or a backdrop inside ends and begins its pass again.
  if (areas.empty() || slot.composite_parent != -1 || layer.blur > 0.0F || layer.turned || layer.key) return std::nullopt;
  for (std::uint32_t r = layer.start + 1; r < layer.end; ++r) {
    const float kind = retained[r].params[1];
    if (kind == 12.0F || kind == 13.0F) return std::nullopt;
  }
  const float w = std::min(std::ceil(layer.size[0]), static_cast<float>(slot.width));
  const float h = std::min(std::ceil(layer.size[1]), static_cast<float>(slot.height));
  // Two pixels more around each area, for the filter's reach.
  constexpr float kReach = 2.0F;
  Box part{w, h, 0.0F, 0.0F};
  for (const auto& a : areas) {
    const Box local{static_cast<float>(a[0]) - layer.origin[0] - kReach, static_cast<float>(a[1]) - layer.origin[1] - kReach,
                    static_cast<float>(a[0] + a[2]) - layer.origin[0] + kReach,
                    static_cast<float>(a[1] + a[3]) - layer.origin[1] + kReach};
    const Box met = intersect(local, Box{0.0F, 0.0F, w, h});
    if (!empty(met)) part = merge(part, met);
  }
  if (empty(part)) return std::array<std::uint32_t, 4>{0, 0, 0, 0};
  const auto x0 = static_cast<std::uint32_t>(std::floor(part[0]));
  const auto y0 = static_cast<std::uint32_t>(std::floor(part[1]));
  const auto x1 = static_cast<std::uint32_t>(std::ceil(part[2]));
  const auto y1 = static_cast<std::uint32_t>(std::ceil(part[3]));
  // Most of the texture sampled: drawn whole, so that it may be kept.
  if (static_cast<float>((x1 - x0) * (y1 - y0)) >= 0.75F * w * h) return std::nullopt;
  return std::array<std::uint32_t, 4>{x0, y0, x1 - x0, y1 - y0};
}

void Renderer::State::encode_layers(gpu::vk::CommandEncoder& encoder, std::span<const std::array<std::uint32_t, 4>> areas) {
  place_layer_surfaces();
  if (belt) belt->flush(encoder);
  for (std::size_t i = layers.size(); i-- > 0;) {
    const Layer& layer = layers[i];
    auto& slot = targets[i];
    if (!slot || !layer.draw_children || slot->kept) continue;
    const auto w = static_cast<std::uint32_t>(std::ceil(layer.size[0]));
    const auto h = static_cast<std::uint32_t>(std::ceil(layer.size[1]));
    // A frame drawn in areas samples a layer only where they meet it: only that part is drawn,
    // and the texture then holds nothing to keep.
    const auto part = sampled_part(i, areas);
    slot->drawn_records.clear();
    slot->drawn_places.clear();
    if (part && (part->at(2) == 0 || part->at(3) == 0)) continue;
    ++layer_passes_drawn;
    layer_pixels_drawn += part ? std::uint64_t{part->at(2)} * part->at(3) : std::uint64_t{w} * h;
    // What the texture will hold, for the frames after this one.
    if (layer_content_keepable && !part) {
      slot->drawn_records.assign(retained.begin() + layer.start, retained.begin() + layer.end + 1);
      slot->drawn_records[0].fill[3] = 0.0F;
      slot->drawn_places = slot->places_now;
    }
    // Drawn whole once this frame: a second drawing call finds it done.
    slot->kept = !part;
    auto descriptor = cleared_group_pass(slot->view);
    descriptor.render_area = part;
    auto pass = encoder.begin_render_pass(descriptor);
    Into into{kLayerFormat, static_cast<int>(i), layer.origin, {w, h}, nullptr, &encoder, slot->view,
              {projected_span(w), projected_span(h)}};
    pass.set_viewport(0, 0, static_cast<float>(into.viewport[0]), static_cast<float>(into.viewport[1]), 0, 1);
    scissor_limit = part;
    set_scissor(pass, {0, 0, std::min(w, slot->width), std::min(h, slot->height)});
    plan_hidden(static_cast<int>(i), pass_scissor);
    draw_into(pass, into, layer.start + 1, layer.end);
    hidden_planned = false;
    scissor_limit.reset();
    pass.end();
    if (layer.blur > 0.0F && slot->gaussian) slot->gaussian->encode(*gaussian, encoder, slot->view);
  }
}

void Renderer::State::warm_layer_text(const gpu::vk::Queue& queue) {
  // A springs renderer's vertex stage reads records by their ids, which a lone record lacks.
  if (layer_text_warmed || springs_vertex) return;
  layer_text_warmed = true;
  if (pipeline_for(kLayerFormat) == nullptr) extra_pipelines.emplace_back(kLayerFormat, make_pipeline(kLayerFormat, false));
  constexpr float kGlyphKind = 2.0F;
  const auto* only = kind_pipeline(kLayerFormat, static_cast<int>(kGlyphKind));
  const gpu::vk::RenderPipeline& pipeline = only != nullptr ? *only : *general(kLayerFormat);
  // The same state a layer's glyphs of the first atlas page draw with: a layer-format target of
  // a whole bucket and the target's own group.
  constexpr std::uint32_t kSide = 64;
  gpu::TextureDescriptor texture;
  texture.label = "isolated group";
  texture.size = {kSide, kSide, 1};
  texture.format = kLayerFormat;
  texture.usage = gpu::usage::COPY_SRC | gpu::usage::TEXTURE_BINDING | gpu::usage::RENDER_ATTACHMENT;
  const auto target = device.create_texture(texture);
  const auto view = target.create_view();
  gpu::BufferDescriptor projection_buffer;
  projection_buffer.label = "layer projection";
  projection_buffer.size = 16;
  projection_buffer.usage = gpu::buffer_usage::UNIFORM | gpu::buffer_usage::COPY_DST;
  const auto projection = device.create_buffer(projection_buffer);
  const float place[4] = {0, 0, static_cast<float>(kSide), static_cast<float>(kSide)};
  queue.write_buffer(projection, 0, std::as_bytes(std::span(place)));
  Instance glyph;
  glyph.rect = {1, 1, 14, 14};
  glyph.fill = {0.5F, 0.5F, 0.5F, 1.0F};
  glyph.params = {0, kGlyphKind, 0, 1};
  glyph.uv = {0, 0, 14, 14};
  gpu::BufferDescriptor record_buffer;
  record_buffer.label = "instances";
  record_buffer.size = sizeof(Instance);
  record_buffer.usage = gpu::buffer_usage::VERTEX | gpu::buffer_usage::COPY_DST;
  const auto record = device.create_buffer(record_buffer);
  queue.write_buffer(record, 0, std::as_bytes(std::span(&glyph, 1)));
  const auto group = make_group(glyph_page0.view, glyph_page0.view, projection, 0);
  auto encoder = device.create_command_encoder("warm-up");
  {
    auto pass = encoder.begin_render_pass(cleared_group_pass(view));
    pass.set_viewport(0, 0, static_cast<float>(kSide), static_cast<float>(kSide), 0, 1);
    pass.set_scissor_rect(0, 0, kSide, kSide);
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, group);
    pass.set_vertex_buffer(0, record);
    pass.draw(0, 4, 0, 1);
    pass.end();
  }
  // The submission keeps what it uses until the GPU is done with it.
  (void)queue.submit({encoder.finish()});
}

void Renderer::warm_layer_text(const gpu::vk::Queue& queue) { state_->warm_layer_text(queue); }

}  // namespace kivra::render
