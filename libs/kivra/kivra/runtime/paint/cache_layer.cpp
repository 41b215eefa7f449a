#include "kivra/runtime/paint/cache_layer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/panic.hpp"
#include "kivra/runtime/paint/turn.hpp"

namespace kivra::runtime::cache_layer {

namespace {

using turn::Turn;

constexpr std::uint64_t kMix = 0x517cc1b727220a95ULL;
constexpr float kSame = 1e-4F;
constexpr double kSettle = 0.1;
constexpr float kUnbounded = 1000000.0F;

bool near(float a, float b) { return std::fabs(a - b) <= kSame; }

// 1/64 of a device pixel, halves away from zero.
std::int64_t q64(float v) { return static_cast<std::int64_t>(std::round(static_cast<double>(v) * 64.0)); }

float blur_pad(float blur) { return std::ceil(std::min(std::max(blur, 0.0F), 64.0F) * 3.0F); }

}  // namespace

void Hasher::word(std::uint64_t w) { h = (std::rotl(h, 5) ^ w) * kMix; }
void Hasher::bits(float v) { word(std::bit_cast<std::uint32_t>(v)); }
void Hasher::text(std::string_view s) {
  for (const char c : s) word(static_cast<unsigned char>(c));
  word(0xff);
}

void Caches::note_retained(const std::vector<std::array<std::uint64_t, 2>>& keys) {
  retained.clear();
  for (const auto& [id, hash] : keys) retained.insert_or_assign(NodeId{id}, hash);
}

std::uint32_t Caches::pinned_pages() const {
  std::uint32_t pages = 0;
  for (const auto& [id, entry] : entries) pages |= entry.pages;
  return pages;
}

bool reuse(const Caches& caches, const ReuseInputs& in, OpenCachedLayer& layer) {
  layer.raster = in.raster;
  layer.pixel_scale = in.pixel_scale;
  layer.key = in.key;
  layer.content_scale = in.raster;
  layer.elided = false;
  const auto found = caches.entries.find(layer.id);
  if (found == caches.entries.end()) {
    layer.settle_start = -std::numeric_limits<double>::infinity();
    layer.settle_scale = in.raster;
    layer.cached_glyphs = 0;
    return false;
  }
  const NodeCache& entry = found->second;
  layer.cached_glyphs = entry.glyphs;
  const bool same_pixels = near(in.pixel_scale, entry.pixel_scale) && !in.settle_off;
  if (same_pixels && near(in.raster, entry.settle_scale)) {
    layer.settle_scale = entry.settle_scale;
    layer.settle_start = entry.settle_start;
  } else if (same_pixels) {
    layer.settle_scale = in.raster;
    layer.settle_start = in.now;
  } else {
    layer.settle_scale = in.raster;
    layer.settle_start = -std::numeric_limits<double>::infinity();
  }
  const auto held = caches.retained.find(layer.id);
  if (entry.generation != in.generation || held == caches.retained.end() || held->second != entry.hash ||
      entry.invalid != 0 || entry.key != in.key || in.uncacheable) {
    return false;
  }
  bool settling = false;
  if (!near(in.raster, entry.content_scale)) {
    // While the scale still moves the held texture is drawn scaled; once it rests it is painted.
    settling = same_pixels && (in.now - layer.settle_start < kSettle || in.scale_motion == 2);
    if (!settling) return false;
    layer.content_scale = entry.content_scale;
  }
  layer.elided = true;
  return settling;
}

void close_cached_layer(std::vector<render::Instance>& draws, std::size_t begin, const render::Vec4& rect, NodeId id,
                        std::uint64_t hash) {
  render::Instance& opener = draws.at(begin);
  opener.rect = rect;
  opener.params[3] = 1.0F;
  // The renderer reads both 64-bit values back from four 16-bit parts.
  for (std::size_t part = 0; part < 4; ++part) {
    opener.radii[part] = static_cast<float>((id.value >> (16 * part)) & 0xFFFFU);
    opener.uv[part] = static_cast<float>((hash >> (16 * part)) & 0xFFFFU);
  }
  render::Instance end;
  end.params[1] = 9.0F;
  end.clip = {};
  draws.push_back(end);
}

void end_cached_layer(std::vector<render::Instance>& draws, Caches& caches, const OpenCachedLayer& layer,
                      const FinishInputs& in, std::uint64_t& glyph_counter) {
  static_cast<void>(draws.at(layer.begin));
  const auto [ox, oy] = layer.origin;
  if (layer.elided) {
    const auto found = caches.entries.find(layer.id);
    if (found == caches.entries.end()) base::fatal("elided cache entry");
    NodeCache& entry = found->second;
    entry.settle_scale = layer.settle_scale;
    entry.settle_start = layer.settle_start;
    const float ratio = std::fabs(layer.raster - entry.content_scale) <= kSame
                            ? 1.0F
                            : layer.raster / std::max(entry.content_scale, kSame);
    const float x0 = std::floor(ox + ratio * entry.min[0]);
    const float y0 = std::floor(oy + ratio * entry.min[1]);
    const float x1 = std::ceil(ox + ratio * entry.max[0]);
    const float y1 = std::ceil(oy + ratio * entry.max[1]);
    // Nothing of the subtree is drawn: the renderer shows its texture.
    draws.resize(layer.begin + 1);
    close_cached_layer(draws, layer.begin, {x0, y0, std::max(x1 - x0, 0.0F), std::max(y1 - y0, 0.0F)}, layer.id,
                       entry.hash);
    glyph_counter += layer.cached_glyphs;
    return;
  }
  const bool side_untouched = in.side_now == in.side_at_open;
  if (draws.size() == layer.begin + 1 && side_untouched) {
    draws.pop_back();
    caches.forget(layer.id);
    return;
  }
  const render::Instance& opener = draws[layer.begin];
  Hasher hash;
  hash.word(layer.id.value);
  hash.bits(opener.params[2]);
  hash.word((in.srgb ? 1U : 0U) | (static_cast<std::uint64_t>(in.text_flag) << 1U));
  hash.bits(layer.content_scale);
  hash.bits(layer.size[0]);
  hash.bits(layer.size[1]);
  hash.word(in.visual_value ? 1 : 0);
  if (in.visual_value) hash.word(*in.visual_value);
  // A surface's picture is not in the records: its placeholder stays the same as frames come.
  const auto inside = [&](const native_surface::SurfaceDraw& s) { return s.order > layer.begin; };
  if (in.surfaces != nullptr) {
    for (const auto& s : *in.surfaces) {
      if (inside(s) && s.surface) hash.word(s.surface->stamp());
    }
  }
  // A culled media element draws nothing, yet its player's changes must reach the hash too.
  if (in.videos != 0) hash.word(in.videos);
  render::Vec4 bounds{ox, oy, ox + layer.size[0], oy + layer.size[1]};
  std::vector<Turn> turns;
  std::uint32_t pages = 0;
  for (std::size_t k = layer.begin + 1; k < draws.size(); ++k) {
    const render::Instance& d = draws[k];
    hash.word(static_cast<std::uint64_t>(q64(d.rect[0] - ox)));
    hash.word(static_cast<std::uint64_t>(q64(d.rect[1] - oy)));
    hash.word(static_cast<std::uint64_t>(q64(d.rect[2])));
    hash.word(static_cast<std::uint64_t>(q64(d.rect[3])));
    for (const render::Vec4* v : {&d.radii, &d.fill, &d.border, &d.params, &d.uv}) {
      for (const float f : *v) hash.bits(f);
    }
    for (std::size_t c = 0; c < 4; ++c) {
      const float v = d.clip[c];
      if (std::fabs(v) < kUnbounded) {
        hash.word(static_cast<std::uint64_t>(q64(v - (c % 2 == 0 ? ox : oy))));
      } else {
        hash.bits(v);
      }
    }
    for (const std::uint32_t f : d.fade) hash.word(f);

    const float kind = d.params[1];
    render::Vec4 box{d.rect[0], d.rect[1], d.rect[0] + d.rect[2], d.rect[1] + d.rect[3]};
    const auto grow = [&box](float by) { box = {box[0] - by, box[1] - by, box[2] + by, box[3] + by}; };
    if (kind == 9.0F) {
      if (!turns.empty()) turns.pop_back();
      continue;
    }
    const Turn* top = turns.empty() ? nullptr : &turns.back();
    if (kind == 8.0F) {
      grow(blur_pad(d.params[2]));
      if (d.border[1] != 0.0F) {
        const Turn own = Turn::about(d.border[1], d.border[2], d.border[3]);
        turns.push_back(top ? own.after(*top) : own);
        box = turns.back().bbox(box);
        top = nullptr;  // the composed turn already placed the box
      } else {
        turns.push_back(top ? *top : Turn{});
      }
    } else if (kind == 2.0F) {
      if (d.params[2] >= 1.0F) pages |= 1U << std::min(static_cast<std::uint32_t>(d.params[2]) - 1U, 31U);
      if (d.params[0] != 0.0F) {
        const float w = d.rect[2];
        const float h = d.rect[3];
        const float co = std::fabs(std::cos(d.params[0]));
        const float si = std::fabs(std::sin(d.params[0]));
        const float cx = d.rect[0] + w * 0.5F;
        const float cy = d.rect[1] + h * 0.5F;
        const float rw = (w * co + h * si) * 0.5F;
        const float rh = (w * si + h * co) * 0.5F;
        box = {cx - rw, cy - rh, cx + rw, cy + rh};
      }
    } else if (kind == 1.0F) {
      grow(d.params[2] * 3.0F + 1.0F);
    } else if (kind == 12.0F) {
      grow(d.params[2] + 1.0F);
    } else if (kind == 0.0F || kind == 4.0F || kind == 10.0F || kind == 11.0F) {
      grow(d.params[2] * 2.0F + 1.0F);
    } else {
      grow(1.0F);
    }
    box = {std::max(box[0], d.clip[0]), std::max(box[1], d.clip[1]), std::min(box[2], d.clip[2]),
           std::min(box[3], d.clip[3])};
    if (!(box[2] > box[0] && box[3] > box[1])) continue;
    if (top) box = top->bbox(box);
    bounds = {std::min(bounds[0], box[0]), std::min(bounds[1], box[1]), std::max(bounds[2], box[2]),
              std::max(bounds[3], box[3])};
  }
  const float pad = blur_pad(in.blur);
  bounds = {std::floor(bounds[0] - pad), std::floor(bounds[1] - pad), std::ceil(bounds[2] + pad),
            std::ceil(bounds[3] + pad)};
  if (bounds[2] - bounds[0] > kLargestLayer || bounds[3] - bounds[1] > kLargestLayer) {
    caches.forget(layer.id);
    draws.push_back(render::end_layer());
    return;
  }
  std::uint64_t h = hash.h;
  if (h == 0 || h == 1) h = 1;
  const auto held = caches.retained.find(layer.id);
  const bool already = held != caches.retained.end() && held->second == h;
  NodeCache entry;
  entry.hash = h;
  entry.settle_start = layer.settle_start;
  entry.min = {bounds[0] - ox, bounds[1] - oy};
  entry.max = {bounds[2] - ox, bounds[3] - oy};
  entry.glyphs = glyph_counter - layer.glyphs_at_open;
  entry.generation = in.generation;
  entry.key = layer.key;
  entry.content_scale = layer.content_scale;
  entry.settle_scale = layer.settle_scale;
  entry.pixel_scale = layer.pixel_scale;
  entry.pages = pages;
  caches.entries.insert_or_assign(layer.id, entry);
  if (already && side_untouched && draws.size() > layer.begin + 1) {
    draws.resize(layer.begin + 1);
    // The held texture shows the surfaces too; their places in the list are gone.
    if (in.surfaces != nullptr) std::erase_if(*in.surfaces, inside);
  }
  close_cached_layer(draws, layer.begin, {bounds[0], bounds[1], bounds[2] - bounds[0], bounds[3] - bounds[1]},
                     layer.id, h);
}

}  // namespace kivra::runtime::cache_layer
