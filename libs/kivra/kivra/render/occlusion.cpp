// Which records of a frame pass draw nothing that stays: a record whose every pixel in the pass
// is painted over later by an opaque record, or that has no pixel in the pass at all. Drawn with
// premultiplied "over" blending, an exactly opaque source replaces what is under it exactly, so
// leaving such a record out keeps the picture bit for bit.
//
// Only the window's own target is planned: records drawn straight into it (at the top level or
// through scopes without a texture of their own) and the composites of the layers that have one.
// What a backdrop blur reads is never left out: the walk forgets its occluders at each backdrop.
// A rectangle's middle, where its fill comes through whole, is left to the pipeline that writes
// the fill alone, the rest of it drawn as the bands around that middle.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "kivra/render/renderer_state.hpp"

namespace kivra::render {

namespace {

constexpr float kContinuousReach = 1.53F;  // how far a continuous corner reaches, per unit of radius
constexpr std::size_t kOccluders = 24;
// A record is drawn in pieces around an occluder when it is this large and a quarter of it hides.
constexpr std::uint64_t kTrimmedArea = 2048;

float half_value(std::uint32_t bits) {
  const std::uint32_t sign = (bits >> 15) & 1U;
  const std::uint32_t exponent = (bits >> 10) & 31U;
  const std::uint32_t mantissa = bits & 1023U;
  float value = 0;
  if (exponent == 0) {
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa == 0 ? INFINITY : NAN;
  } else {
    value = std::ldexp(static_cast<float>(mantissa | 1024U), static_cast<int>(exponent) - 25);
  }
  return sign != 0 ? -value : value;
}

// The largest radius of a clip's packed corners, as far as the corner's curve reaches.
float clip_corner_reach(std::uint32_t w) {
  if ((w & 0x60000000U) != 0x60000000U) {
    const float r = std::bit_cast<float>(w);
    return std::isfinite(r) ? (r < 0 ? -r * kContinuousReach : r) : INFINITY;
  }
  const float step = (w & 0x10000000U) != 0U ? 2.0F : 0.5F;
  const float reach = (w & 0x80000000U) != 0U ? kContinuousReach : 1.0F;
  const std::uint32_t largest = std::max({w & 127U, (w >> 7) & 127U, (w >> 14) & 127U, (w >> 21) & 127U});
  return static_cast<float>(largest) * step * reach;
}

PixelBox outward_pixels(const Box& b) {
  auto at = [](float v) {
    return static_cast<std::int32_t>(std::clamp(v, -4.0e6F, 4.0e6F));
  };
  return {at(std::floor(b[0])), at(std::floor(b[1])), at(std::ceil(b[2])), at(std::ceil(b[3]))};
}

// Pixels whose centres lie half a pixel or more inside `b`.
PixelBox inward_pixels(const Box& b) {
  auto at = [](float v) {
    return static_cast<std::int32_t>(std::clamp(v, -4.0e6F, 4.0e6F));
  };
  return {at(std::ceil(b[0])), at(std::ceil(b[1])), at(std::floor(b[2])), at(std::floor(b[3]))};
}

PixelBox pixel_meet(const PixelBox& a, const PixelBox& b) {
  return {std::max(a[0], b[0]), std::max(a[1], b[1]), std::min(a[2], b[2]), std::min(a[3], b[3])};
}

bool pixel_empty(const PixelBox& b) { return b[2] <= b[0] || b[3] <= b[1]; }

std::uint64_t pixel_area(const PixelBox& b) {
  return pixel_empty(b) ? 0 : std::uint64_t(b[2] - b[0]) * std::uint64_t(b[3] - b[1]);
}

PixelBox scissor_pixels(const std::array<std::uint32_t, 4>& s) {
  return {static_cast<std::int32_t>(s[0]), static_cast<std::int32_t>(s[1]), static_cast<std::int32_t>(s[0] + s[2]),
          static_cast<std::int32_t>(s[1] + s[3])};
}

bool clip_bounded(const Vec4& clip) {
  return clip[0] > -1000000.0F || clip[1] > -1000000.0F || clip[2] < 1000000.0F || clip[3] < 1000000.0F;
}

// Where a record's clip lets its colour through whole: each soft edge's feather in from the
// edge (half a pixel for a hard one), and a rounded clip's corners cut off as bands.
Box clip_inner(const Vec4& clip, const std::array<std::uint32_t, 4>& fade) {
  const float left = std::max(0.5F, std::fabs(half_value(fade[0] & 0xFFFFU)));
  const float top = std::max(0.5F, std::fabs(half_value(fade[0] >> 16)));
  const float right = std::max(0.5F, std::fabs(half_value(fade[1] & 0xFFFFU)));
  const float bottom = std::max(0.5F, std::fabs(half_value(fade[1] >> 16)));
  const float corner = fade[3] != 0U ? clip_corner_reach(fade[3]) : 0.0F;
  return {clip[0] + left + corner, clip[1] + top + corner, clip[2] - right - corner, clip[3] - bottom - corner};
}

// The bands of `p` around `m`, a box inside it: above, below, left and right of it; some may be
// empty.
std::array<PixelBox, 4> bands_around(const PixelBox& p, const PixelBox& m) {
  return {{{p[0], p[1], p[2], m[1]}, {p[0], m[3], p[2], p[3]}, {p[0], m[1], m[0], m[3]}, {m[2], m[1], p[2], m[3]}}};
}

// Cuts out of `cut` what `o` covers of each piece it covers whole, a quarter of, or more than
// another draw costs, while the pieces it leaves fit.
void carve(Renderer::State::Pieces& cut, const PixelBox& o) {
  Renderer::State::Pieces out;
  for (std::uint32_t k = 0; k < cut.count; ++k) {
    const PixelBox& p = cut.boxes[k];
    const PixelBox m = pixel_meet(o, p);
    const std::uint64_t met = pixel_area(m);
    if (met == pixel_area(p)) continue;
    const std::uint32_t left = cut.count - k - 1;
    if (met == 0 || (met * 4 < pixel_area(p) && met < kTrimmedArea / 2) || out.count + 4 + left > out.boxes.size()) {
      out.boxes[out.count++] = p;
      continue;
    }
    for (const PixelBox& b : bands_around(p, m)) {
      if (!pixel_empty(b)) out.boxes[out.count++] = b;
    }
  }
  cut = out;
}

}  // namespace

Box quad_box(const Instance& record) {
  const float kind = record.params[1];
  if (kind > 11.5F) return {0, 0, 0, 0};
  float grow = 1.0F + 2.0F * record.params[2];
  if (kind > 0.5F && kind < 1.5F) {
    grow = 3.0F * record.params[2] + 1.0F;
  } else if (kind > 1.5F && kind < 2.5F) {
    grow = 0.0F;
  } else if ((kind > 2.5F && kind < 3.5F) || (kind > 4.5F && kind < 9.5F)) {
    grow = 1.0F;
  }
  const auto& r = record.rect;
  Box box{r[0] - grow, r[1] - grow, r[0] + r[2] + grow, r[1] + r[3] + grow};
  if (kind < 1.5F && record.uv[2] < 0.0F) {
    box[0] = std::max(box[0], r[0] + record.uv[0]);
    box[1] = std::max(box[1], r[1] + record.uv[1]);
    box[2] = std::max(std::min(box[2], r[0] - record.uv[2]), box[0]);
    box[3] = std::max(std::min(box[3], r[1] + record.uv[3]), box[1]);
  }
  if (kind > 1.5F && kind < 2.5F && record.params[0] != 0.0F) {
    box = turned_box(box, record.params[0], {r[0] + r[2] * 0.5F, r[1] + r[3] * 0.5F});
  } else if (kind == 8.0F && record.border[1] != 0.0F) {
    box = turned_box(box, record.border[1], {record.border[2], record.border[3]});
  }
  return box;
}

namespace {

// Where a plain rectangle's fill comes through whole (its coverage, the border's and the clip's
// exactly 1), with a pixel to spare: the rectangles' code gives the fill itself there.
std::optional<Box> whole_box(const Instance& record) {
  if (record.params[1] != 0.0F) return std::nullopt;
  const auto& r = record.rect;
  if (!(r[2] > 0 && r[3] > 0) || !std::isfinite(record.params[0]) || !std::isfinite(record.params[2])) return std::nullopt;
  float corner = 0;
  for (const float radius : record.radii) {
    if (!std::isfinite(radius)) return std::nullopt;
    corner = std::max(corner, radius < 0 ? -radius * kContinuousReach : radius);
  }
  corner = std::min(corner, std::min(r[2], r[3]) * 0.5F * kContinuousReach);
  const float in = std::max(record.params[2], 0.5F) + std::max(record.params[0], 0.0F) + 0.5F;
  const Box x0y0{r[0] + in, r[1] + in, r[0] + r[2] - in, r[1] + r[3] - in};
  // The larger of the two bands clear of the corners.
  const Box wide{x0y0[0], x0y0[1] + corner, x0y0[2], x0y0[3] - corner};
  const Box tall{x0y0[0] + corner, x0y0[1], x0y0[2] - corner, x0y0[3]};
  const auto box_area = [](const Box& b) { return std::max(b[2] - b[0], 0.0F) * std::max(b[3] - b[1], 0.0F); };
  Box shape = box_area(wide) >= box_area(tall) ? wide : tall;
  if (clip_bounded(record.clip) || record.fade[3] != 0U) {
    const Box clip = clip_inner(record.clip, record.fade);
    shape = {std::max(shape[0], clip[0]), std::max(shape[1], clip[1]), std::min(shape[2], clip[2]),
             std::min(shape[3], clip[3])};
  }
  if (!(shape[2] > shape[0] && shape[3] > shape[1])) return std::nullopt;
  return shape;
}

}  // namespace

std::optional<Box> opaque_box(const Instance& record) {
  // A plain rectangle: its fill, exactly opaque, wherever its edge and border leave it whole.
  if (record.fill[3] != 1.0F) return std::nullopt;
  return whole_box(record);
}

void Renderer::State::split_middle(std::uint32_t i, const PixelBox& drawn, const PixelBox& whole) {
  const PixelBox middle = pixel_meet(whole, drawn);
  if (solid_least == 0 || pixel_area(middle) < solid_least) return;
  const bool pieced = hidden[i] >= kFirstPieces;
  Pieces cut;
  if (pieced) {
    cut = pieces[hidden[i] - kFirstPieces];
  } else {
    cut.boxes[0] = drawn;
    cut.count = 1;
  }
  // Each piece the middle meets becomes the bands around that meeting and the meeting itself;
  // the pieces stay apart. Past the pieces' room the record is drawn as it was.
  Pieces out;
  out.trimmed = cut.trimmed;
  const auto add = [&out](const PixelBox& b) {
    if (pixel_empty(b)) return true;
    if (out.count == out.boxes.size()) return false;
    out.boxes[out.count++] = b;
    return true;
  };
  for (std::uint32_t k = 0; k < cut.count; ++k) {
    const PixelBox& p = cut.boxes[k];
    const PixelBox m = pixel_meet(p, middle);
    if (pixel_empty(m)) {
      if (!add(p)) return;
      continue;
    }
    for (const PixelBox& b : bands_around(p, m)) {
      if (!add(b)) return;
    }
    const std::uint32_t at = out.count;
    if (!add(m)) return;
    out.solid = static_cast<std::uint8_t>(out.solid | (1U << at));
  }
  if (pieced) {
    pieces[hidden[i] - kFirstPieces] = out;
  } else {
    hidden[i] = kFirstPieces + static_cast<std::uint32_t>(pieces.size());
    pieces.push_back(out);
  }
}

void Renderer::State::plan_hidden(int target, const std::array<std::uint32_t, 4>& area) {
  hidden_planned = false;
  if (!occlusion || springs_vertex.has_value() || count == 0) return;
  if (hidden.size() != count) hidden.assign(count, kDrawn);
  pieces.clear();
  const PixelBox pass = scissor_pixels(area);
  const std::array<float, 2> origin =
      target < 0 ? std::array{0.0F, 0.0F} : layers[static_cast<std::size_t>(target)].origin;
  const std::array<std::uint32_t, 2> size =
      target < 0 ? std::array{frame_width, frame_height}
                 : std::array{static_cast<std::uint32_t>(std::ceil(layers[static_cast<std::size_t>(target)].size[0])),
                              static_cast<std::uint32_t>(std::ceil(layers[static_cast<std::size_t>(target)].size[1]))};
  const auto in_target = [&](const Box& b) {
    return Box{b[0] - origin[0], b[1] - origin[1], b[2] - origin[0], b[3] - origin[1]};
  };
  // The records the target's pass draws: the whole list for the window's, a layer's own records
  // for a layer's; and the scissor each scope's records are drawn with in the target, none where
  // they land elsewhere (a texture of their own) or nowhere.
  std::uint32_t first = 0;
  std::uint32_t last = count;
  if (target >= 0) {
    first = layers[static_cast<std::size_t>(target)].start + 1;
    last = layers[static_cast<std::size_t>(target)].end;
  }
  scope_of.assign(last - first, -1);
  scope_scissor.assign(layers.size(), std::nullopt);
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const Layer& layer = layers[l];
    if (layer.end < first || layer.start >= last) continue;
    for (std::uint32_t i = std::max(layer.start, first); i <= layer.end && i < last; ++i) {
      scope_of[i - first] = static_cast<std::int32_t>(l);
    }
    if (static_cast<int>(l) == target) continue;
    const std::optional<PixelBox> outer =
        layer.parent < 0 || layer.parent == target ? std::optional(pass) : scope_scissor[static_cast<std::size_t>(layer.parent)];
    if (!outer || targets[l] || layer.opacity != 1.0F) continue;
    // A clipped scope's scissor replaces its parent's, within the pass.
    PixelBox inner = *outer;
    if (clip_bounded(layer.clip)) {
      const Box clip = in_target(Box{layer.clip[0], layer.clip[1], layer.clip[2], layer.clip[3]});
      inner = pixel_meet(pass, pixel_meet(outward_pixels(clip), PixelBox{0, 0, static_cast<std::int32_t>(size[0]),
                                                                          static_cast<std::int32_t>(size[1])}));
    }
    if (!pixel_empty(inner)) scope_scissor[l] = inner;
  }
  const auto scissor_of_scope = [&](std::int32_t l) -> std::optional<PixelBox> {
    if (l < 0 || l == target) return pass;
    return scope_scissor[static_cast<std::size_t>(l)];
  };
  occluders.clear();
  const auto best_cover = [&](const PixelBox& drawn) {
    const PixelBox* best = nullptr;
    std::uint64_t most = 0;
    for (const PixelBox& o : occluders) {
      const std::uint64_t met = pixel_area(pixel_meet(o, drawn));
      if (met > most) {
        most = met;
        best = &o;
      }
    }
    return std::pair{best, most};
  };
  for (std::uint32_t i = last; i-- > first;) {
    const Instance& record = retained[i];
    hidden[i] = kDrawn;
    const std::int32_t l = scope_of[i - first];
    std::optional<PixelBox> scissor;
    if (l >= 0 && l != target) {
      const Layer& layer = layers[static_cast<std::size_t>(l)];
      if (i == layer.end) continue;
      if (i == layer.start) {
        // A layer's composite, drawn where its parent draws.
        scissor = scissor_of_scope(layer.parent);
        if (!scissor || !targets[static_cast<std::size_t>(l)]) continue;
        const PixelBox drawn = pixel_meet(outward_pixels(in_target(quad_box(composite_of(layer)))), *scissor);
        const auto [best, most] = best_cover(drawn);
        if (pixel_empty(drawn) || (best != nullptr && most == pixel_area(drawn))) hidden[i] = kHidden;
        continue;
      }
    }
    scissor = scissor_of_scope(l);
    if (!scissor) continue;
    const float kind = record.params[1];
    if (kind == 13.0F) {
      occluders.clear();
      continue;
    }
    if (kind > 11.5F) continue;
    PixelBox drawn = pixel_meet(outward_pixels(in_target(quad_box(record))), *scissor);
    // Outside its clip a record's colour is scaled to nothing.
    if (clip_bounded(record.clip)) {
      drawn = pixel_meet(drawn, outward_pixels(in_target(Box{record.clip[0] - 1.0F, record.clip[1] - 1.0F,
                                                             record.clip[2] + 1.0F, record.clip[3] + 1.0F})));
    }
    const std::uint64_t drawn_area = pixel_area(drawn);
    const auto [best, most] = best_cover(drawn);
    if (drawn_area == 0 || most == drawn_area) {
      hidden[i] = kHidden;
      continue;
    }
    if (best != nullptr && drawn_area >= kTrimmedArea) {
      // What the occluders leave of the record: the best one cuts it into the bands above and
      // below it and beside it, and each other that covers enough of a piece cuts that piece the
      // same way while the pieces fit. The pieces stay apart, so that no pixel is drawn twice.
      // Drawn in pieces when they leave out a quarter of it.
      Pieces cut;
      cut.boxes[0] = drawn;
      cut.count = 1;
      carve(cut, *best);
      for (const PixelBox& o : occluders) {
        if (cut.count == 0) break;
        if (&o != best) carve(cut, o);
      }
      std::uint64_t left = 0;
      for (std::uint32_t k = 0; k < cut.count; ++k) left += pixel_area(cut.boxes[k]);
      if (cut.count == 0) {
        hidden[i] = kHidden;
        continue;
      }
      if ((drawn_area - left) * 4 >= drawn_area) {
        cut.trimmed = true;
        hidden[i] = kFirstPieces + static_cast<std::uint32_t>(pieces.size());
        pieces.push_back(cut);
      }
    }
    // Where a rectangle's fill comes through whole it is drawn by the fill's own pipeline, and
    // where that fill is opaque it hides what came before.
    const auto whole = whole_box(record);
    if (!whole) continue;
    const PixelBox cover = pixel_meet(inward_pixels(in_target(*whole)), *scissor);
    split_middle(i, drawn, cover);
    if (record.fill[3] == 1.0F) {
      if (pixel_empty(cover)) continue;
      if (occluders.size() == kOccluders) {
        const auto smallest = std::ranges::min_element(occluders, {}, [](const PixelBox& b) { return pixel_area(b); });
        if (pixel_area(*smallest) >= pixel_area(cover)) continue;
        *smallest = cover;
      } else {
        occluders.push_back(cover);
      }
    }
  }
  hidden_planned = true;
  planned_target = target;
}

void Renderer::State::count_shaded(const Into& into, std::uint32_t index, const Box& quad) {
  const PixelBox drawn = pixel_meet(outward_pixels(Box{quad[0] - into.origin[0], quad[1] - into.origin[1], quad[2] - into.origin[0],
                                             quad[3] - into.origin[1]}),
                              scissor_pixels(pass_scissor));
  const std::uint64_t pixels = pixel_area(drawn);
  if (pixels == 0) return;
  if (into.layer >= 0) {
    shaded_in_layers += pixels;
    return;
  }
  const float kind = retained[index].params[1];
  const auto slot = static_cast<std::size_t>(std::clamp(kind, 0.0F, static_cast<float>(kShadedKinds - 1)) + 0.5F);
  shaded_kinds[std::min(slot, kShadedKinds - 1)] += pixels;
}

}  // namespace kivra::render
