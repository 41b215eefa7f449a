// Cached emission: the glyphs of a layout's visible lines are walked once and then re-placed
// from their records, with the atlas probed only when a placement may have moved.

#include "kivra/text/glyph_cache.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "kivra/text/text_system.hpp"

namespace kivra::text {

namespace glyph_cache {

std::size_t KeyHash::operator()(const Key& k) const {
  std::uint64_t h = (k.layout ^ 0x9E3779B97F4A7C15ULL) * 0xBF58476D1CE4E5B9ULL;
  h = (h ^ k.ink_hash ^ (std::uint64_t{k.switches} << 56)) * 0x94D049BB133111EBULL;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

std::uint64_t ink_hash(std::span<const std::uint8_t> inks) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::uint8_t b : inks) h = (h ^ b) * 0x100000001b3ULL;
  return h;
}

std::uint64_t Entry::size() const {
  return inks.capacity() + 8 * lines.capacity() + 56 * glyphs.capacity() + 64 * runs.capacity() +
         2 * coords.capacity() + 528;
}

void Entry::reset(std::size_t line_count) {
  lines.assign(line_count, {kUnbuilt, kUnbuilt});
  glyphs.clear();
  runs.clear();
  coords.clear();
}

void GlyphCache::begin_frame() {
  ++frame;
  spare.reset();
  bool removed = false;
  for (auto it = entries.begin(); it != entries.end();) {
    if (!it->second.layout.expired()) {
      ++it;
      continue;
    }
    Entry& gone = it->second;
    if (56 * gone.glyphs.capacity() <= 2097152 && (!spare || spare->glyphs.capacity() < gone.glyphs.capacity())) {
      gone.layout.reset();
      spare = std::move(gone);
    }
    it = entries.erase(it);
    removed = true;
  }
  if (removed) {
    total_bytes = 0;
    for (const auto& [key, entry] : entries) total_bytes += entry.size();
  }
  if (total_bytes <= kBudgetBytes && entries.size() <= kBudgetEntries) return;
  std::vector<std::pair<std::uint64_t, Key>> order;
  order.reserve(entries.size());
  for (const auto& [key, entry] : entries) order.emplace_back(entry.last_frame, key);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [frame_used, key] : order) {
    if (total_bytes <= kTrimBytes && entries.size() <= kTrimEntries) break;
    const auto found = entries.find(key);
    total_bytes -= std::min(total_bytes, found->second.size());
    entries.erase(found);
  }
}

}  // namespace glyph_cache

void TextSystem::begin_frame_pinned(std::uint32_t pinned) {
  atlas_.begin_frame(pinned);
  glyph_cache_.begin_frame();
  trim_color_glyphs();
}

void TextSystem::trim_color_glyphs() {
  if (color_bytes_ > 16777216) {
    const std::size_t before = color_glyphs_.size();
    std::erase_if(color_glyphs_, [](const auto& entry) { return !entry.second.used; });
    if (color_glyphs_.size() != before) {
      std::vector<std::shared_ptr<const pixels::Pixels>> kept;
      kept.reserve(color_glyphs_.size());
      color_bytes_ = 0;
      for (auto& [key, glyph] : color_glyphs_) {
        kept.push_back(color_images_[glyph.image - 1]);
        glyph.image = static_cast<std::uint32_t>(kept.size());
        color_bytes_ += std::uint64_t{glyph.width} * glyph.height * 4;
      }
      color_images_ = std::move(kept);
    }
  }
  for (auto& [key, glyph] : color_glyphs_) glyph.used = false;
}

void TextSystem::glyphs_in_band_cached(const SharedLayout& shared, float origin_x, float origin_y, bool with_offsets,
                                       std::vector<atlas::GlyphQuad>& out, float scale, float band_top,
                                       float band_bottom) {
  if (!shared) return;
  const Layout& layout = *shared;
  glyph_cache::GlyphCache cache = std::move(glyph_cache_);
  struct PutBack {
    TextSystem& system;
    glyph_cache::GlyphCache& cache;
    ~PutBack() { system.glyph_cache_ = std::move(cache); }
  } put_back{*this, cache};

  const macos::smoothing::Switches switches = raster_switches();
  const glyph_cache::Key key{reinterpret_cast<std::uintptr_t>(shared.get()), glyph_cache::ink_hash(inks_),
                             switches.byte()};
  const auto lines = layout.lines();
  auto same_inks = [&](const glyph_cache::Entry& e) { return std::ranges::equal(e.inks, inks_); };
  auto configure = [&](glyph_cache::Entry& e) {
    e.layout = shared;
    e.epoch = atlas_.epoch();
    e.scale = scale;
    e.with_offsets = with_offsets;
    e.inks.assign(inks_.begin(), inks_.end());
    e.reset(lines.size());
  };
  glyph_cache::Entry* entry = nullptr;
  std::uint64_t size_before = 0;
  if (auto found = cache.entries.find(key); found != cache.entries.end()) {
    glyph_cache::Entry& e = found->second;
    size_before = e.size();
    // An address reused by a new layout is a different text.
    const bool same_layout = e.layout.lock() == shared;
    if (same_layout && std::bit_cast<std::uint32_t>(e.scale) == std::bit_cast<std::uint32_t>(scale) &&
        e.with_offsets == with_offsets && same_inks(e)) {
      if (e.glyphs.size() > glyph_cache::kMaxRecords) e.reset(lines.size());
    } else if (same_layout && e.last_frame + 1 >= cache.frame) {
      // Painted with other parameters a moment ago: keep that entry for its own painter.
      glyphs_in_band(layout, origin_x, origin_y, with_offsets, out, scale, band_top, band_bottom);
      return;
    } else {
      configure(e);
    }
    entry = &e;
  } else {
    glyph_cache::Entry fresh = cache.spare ? std::move(*cache.spare) : glyph_cache::Entry{};
    cache.spare.reset();
    configure(fresh);
    entry = &cache.entries.emplace(key, std::move(fresh)).first->second;
  }
  glyph_cache::Entry& e = *entry;
  e.last_frame = cache.frame;
  if (e.lines.size() != lines.size()) e.reset(lines.size());
  // Painted where it was painted last, a glyph lands on the pixel it landed on then.
  const std::array<float, 4> origin{origin_x, origin_y, glyph_offset_[0], glyph_offset_[1]};
  if (e.origin_gen == 0 || std::bit_cast<std::array<std::uint32_t, 4>>(origin) !=
                               std::bit_cast<std::array<std::uint32_t, 4>>(e.origin)) {
    e.origin = origin;
    if (++e.origin_gen == 0) e.origin_gen = 1;
    for (glyph_cache::Glyph& g : e.glyphs) g.origin_gen = 0;
  }

  const auto first = std::partition_point(lines.begin(), lines.end(),
                                          [&](const engine::Line& l) { return l.top + l.height < band_top; });
  glyph_emit::EmitResult result;
  for (auto line = first; line != lines.end() && line->top <= band_bottom; ++line) {
    const auto index = static_cast<std::size_t>(line - lines.begin());
    if (e.lines[index].first == glyph_cache::kUnbuilt) {
      if (with_offsets) grapheme_table(layout, *line);
      const auto start = static_cast<std::uint32_t>(e.glyphs.size());
      const float left = line->start_x + line->offset;
      for (const engine::Run& run : line->runs) {
        const auto coords_start = static_cast<std::uint32_t>(e.coords.size());
        e.coords.insert(e.coords.end(), run.coords.begin(), run.coords.end());
        e.runs.push_back({run_font(run, line->baseline), coords_start, static_cast<std::uint32_t>(e.coords.size())});
        const auto run_index = static_cast<std::uint16_t>(e.runs.size() - 1);
        float pen = left + run.x;
        for (const engine::Glyph& g : run.glyphs) {
          glyph_cache::Glyph record;
          record.id = g.id;
          record.pen_x = left + run.x + g.x;
          record.gy = g.y;
          record.text_offset = with_offsets ? offset_at(pen) : 0;
          record.run = run_index;
          e.glyphs.push_back(record);
          pen += g.advance;
        }
      }
      e.lines[index] = {start, static_cast<std::uint32_t>(e.glyphs.size())};
    }
    if (e.epoch != atlas_.epoch()) {
      for (glyph_cache::Glyph& g : e.glyphs) g.state = 0;
      e.epoch = atlas_.epoch();
    }
    std::uint32_t current_run = glyph_cache::kUnbuilt;
    float size_px = 0;
    float baseline = 0;
    const glyph_cache::RunRecord* run = nullptr;
    for (std::uint32_t i = e.lines[index].first; i < e.lines[index].second; ++i) {
      glyph_cache::Glyph& g = e.glyphs[i];
      if (g.origin_gen == e.origin_gen && g.state != 0) {
        if (g.state == 2) continue;
        const atlas::AtlasGlyph& p = g.placement;
        atlas_.note_use(p.page, p.w * p.h);
        out.push_back(atlas::GlyphQuad{static_cast<float>(g.px + p.left), static_cast<float>(g.py - p.top),
                                       static_cast<float>(p.w), static_cast<float>(p.h), static_cast<float>(p.x),
                                       static_cast<float>(p.y + atlas::kPageSize * std::uint32_t{p.page}),
                                       g.text_offset, 0, e.runs[g.run].font.brush});
        continue;
      }
      if (g.run != current_run) {
        current_run = g.run;
        run = &e.runs[g.run];
        size_px = run->font.font_size * scale;
        baseline = std::round(scale * run->font.baseline + origin_y);
      }
      const float x = scale == 1.0F ? g.pen_x + g.gx + origin_x : scale * (g.pen_x + g.gx) + origin_x;
      const float y = scale == 1.0F ? baseline + g.gy : baseline + scale * g.gy;
      const glyph_emit::Phase at = glyph_emit::phase(x, y, size_px, glyph_offset_[0], glyph_offset_[1]);
      g.px = static_cast<std::int32_t>(at.px);
      g.py = static_cast<std::int32_t>(at.py);
      if (at.x_frac == g.x_frac && at.y_frac == g.y_frac && g.state == 1) {
        g.origin_gen = e.origin_gen;
        const atlas::AtlasGlyph& p = g.placement;
        atlas_.note_use(p.page, p.w * p.h);
        out.push_back(atlas::GlyphQuad{static_cast<float>(at.px + p.left), static_cast<float>(at.py - p.top),
                                       static_cast<float>(p.w), static_cast<float>(p.h), static_cast<float>(p.x),
                                       static_cast<float>(p.y + atlas::kPageSize * std::uint32_t{p.page}),
                                       g.text_offset, 0, run->font.brush});
        continue;
      }
      if (at.x_frac == g.x_frac && at.y_frac == g.y_frac && g.state == 2) {
        g.origin_gen = e.origin_gen;
        continue;
      }
      const std::span<const std::int16_t> coords(e.coords.data() + run->start, run->end - run->start);
      emit_glyph(result, run->font, coords, g.id, x, y, g.text_offset, scale, out);
      switch (result.kind) {
        case glyph_emit::EmitResult::Kind::Placed:
          g.placement = result.placement;
          g.state = 1;
          break;
        case glyph_emit::EmitResult::Kind::Empty:
          g.placement = {};
          g.state = 2;
          break;
        case glyph_emit::EmitResult::Kind::Uncached:
          g.state = 0;
          break;
      }
      g.x_frac = result.x_frac;
      g.y_frac = result.y_frac;
      g.origin_gen = g.state == 0 ? 0 : e.origin_gen;
    }
  }
  const std::uint64_t now = e.size();
  cache.total_bytes = (cache.total_bytes > size_before ? cache.total_bytes - size_before : 0) + now;
}

}  // namespace kivra::text
