// Laid-out text becomes glyph quads: each glyph lands on a whole pixel with its subpixel phase
// rasterised into its mask, and every distinct mask is rasterised once into the glyph atlas.

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>

#include "kivra/text/glyph_emit.hpp"
#include "kivra/text/grapheme.hpp"
#include "kivra/text/smoothing.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/text/run.hpp"

namespace kivra::text {

namespace glyph_emit {

std::uint8_t ink_level(const color::Color& c) {
  const double luma = 0.2126 * double{c.r} + 0.7152 * double{c.g} + 0.0722 * double{c.b};
  const double level = std::round(4.0 * luma);
  if (!(level > 0.0)) return 0;
  return static_cast<std::uint8_t>(std::min(level, 4.0));
}

std::uint32_t subpixel_steps(float size_px) {
  if (!(size_px > 0.0F)) return 5;
  return std::min<std::uint32_t>(static_cast<std::uint32_t>(std::floor(33.333332F / size_px)) + 1, 5);
}

namespace {

// std::round and std::floor of a float, inline: they run for every glyph of every painted frame.
// A float widened to double takes ±0.5 exactly, and the cast truncates toward zero.
float round_half_away(float v) {
  if (!(std::abs(v) < 1e9F)) return std::round(v);
  const double d = static_cast<double>(v);
  return static_cast<float>(static_cast<std::int64_t>(d + (d < 0 ? -0.5 : 0.5)));
}
float floor_of(float v) {
  if (!(std::abs(v) < 1e9F)) return std::floor(v);
  auto t = static_cast<std::int64_t>(v);
  if (static_cast<float>(t) > v) --t;
  return static_cast<float>(t);
}

}  // namespace

Phase phase(float x, float y, float size_px, float offset_x, float offset_y) {
  const auto n = static_cast<float>(subpixel_steps(size_px));
  const float q = floor_of(round_half_away(x * 256.0F) / 256.0F * n) / n;
  float ix = floor_of(q);
  const float step = round_half_away(n * (q - ix));
  std::int64_t offset = 0;
  if (step >= n) {
    ix += 1.0F;
  } else {
    offset = std::min<std::int64_t>(static_cast<std::int64_t>(60.0F / n * step), 255);
  }
  const std::int64_t x60 =
      offset + 60 * static_cast<std::int64_t>(ix) + 15 * static_cast<std::int64_t>(round_half_away(4.0F * offset_x));
  const std::int64_t y4 = 4 * static_cast<std::int64_t>(round_half_away(y)) +
                          static_cast<std::int64_t>(round_half_away(4.0F * offset_y));
  Phase out;
  out.px = x60 >= 0 ? x60 / 60 : -((-x60 + 59) / 60);
  out.py = y4 >= 0 ? y4 / 4 : -((-y4 + 3) / 4);
  out.x_frac = static_cast<std::uint8_t>(x60 - 60 * out.px);
  out.y_frac = static_cast<std::uint8_t>(y4 - 4 * out.py);
  return out;
}

std::uint64_t coords_hash(std::span<const std::int16_t> coords) {
  std::uint64_t hash = 0;
  for (const std::int16_t c : coords) hash = hash * 31 + static_cast<std::uint16_t>(c);
  return hash;
}

}  // namespace glyph_emit

using glyph_emit::ink_level;

void TextSystem::set_glyph_inks(const color::Color& color, std::span<const span::Span> spans) {
  inks_.clear();
  const std::uint8_t base = ink_level(color);
  inks_.push_back(base);
  for (const span::Span& s : spans) inks_.push_back(s.color ? ink_level(*s.color) : base);
}

void TextSystem::emit_glyph(glyph_emit::EmitResult& result, const glyph_emit::RunFont& run,
                            std::span<const std::int16_t> coords, std::uint32_t glyph, float x, float y,
                            std::uint32_t text_offset, float scale, std::vector<atlas::GlyphQuad>& out) {
  result = {};
  if (run.face == nullptr || !run.face->blob) return;
  const float size_px = run.font_size * scale;
  double embolden = 0.0;
  if (ink_embolden) {
    const std::uint8_t level = inks_.empty() ? 0 : std::min<std::uint8_t>(run.brush < inks_.size() ? inks_[run.brush] : inks_[0], 4);
    embolden = std::min(static_cast<double>(size_px) * (0.0058 + 0.01 * level / 4.0), double{0.3F});
  }
  const glyph_emit::Phase at = glyph_emit::phase(x, y, size_px, glyph_offset_[0], glyph_offset_[1]);
  result.x_frac = at.x_frac;
  result.y_frac = at.y_frac;
  const macos::smoothing::Switches switches = raster_switches();
  const atlas::GlyphKey key{run.blob_id, run.face_index, glyph, std::bit_cast<std::uint32_t>(size_px), run.coords_hash,
                            at.x_frac, at.y_frac, std::bit_cast<std::uint32_t>(static_cast<float>(embolden)),
                            switches.byte(), run.oblique};
  auto emit = [&](const atlas::AtlasGlyph& placed) {
    out.push_back(atlas::GlyphQuad{static_cast<float>(at.px + placed.left), static_cast<float>(at.py - placed.top),
                                   static_cast<float>(placed.w), static_cast<float>(placed.h),
                                   static_cast<float>(placed.x),
                                   static_cast<float>(placed.y + atlas::kPageSize * std::uint32_t{placed.page}),
                                   text_offset, 0, run.brush});
    result.kind = glyph_emit::EmitResult::Kind::Placed;
    result.placement = placed;
  };
  if (auto found = atlas_.glyphs.find(key); found != atlas_.glyphs.end()) {
    if (!found->second) {
      result.kind = glyph_emit::EmitResult::Kind::Empty;
      return;
    }
    atlas_.note_use(found->second->page, found->second->w * found->second->h);
    emit(*found->second);
    return;
  }
  // Colour glyphs snap to whole pixels; the paint offset is added as it is.
  const atlas::GlyphKey colour_key{run.blob_id, run.face_index, glyph, key.size_bits, run.coords_hash, 0, 0, 0, 0, 0};
  auto emit_colour = [&](ColorGlyph& c) {
    c.used = true;
    out.push_back(atlas::GlyphQuad{std::round(x) + static_cast<float>(c.left) + glyph_offset_[0],
                                   std::round(y) - static_cast<float>(c.top) + glyph_offset_[1],
                                   static_cast<float>(c.width), static_cast<float>(c.height), 0, 0, text_offset,
                                   c.image, run.brush});
    result.kind = glyph_emit::EmitResult::Kind::Uncached;
  };
  if (auto found = color_glyphs_.find(colour_key); found != color_glyphs_.end()) {
    emit_colour(found->second);
    return;
  }
  if (macos::smoothing::has_color(*run.face, *fonts_)) {
    auto bitmap = macos::smoothing::render_color(*run.face, coords, glyph, size_px, *fonts_);
    if (bitmap && bitmap->rgba.size() == std::size_t{bitmap->width} * bitmap->height * 4) {
      auto image = pixels::Pixels::new_();
      const std::uint32_t w = bitmap->width, h = bitmap->height;
      // The font's bitmaps are premultiplied; raw pixels are straight, premultiplied when drawn.
      pixels::unpremultiply(bitmap->rgba);
      image->set(w, h, std::move(bitmap->rgba));
      color_images_.push_back(std::move(image));
      color_bytes_ = std::min<std::uint64_t>(color_bytes_ + std::uint64_t{w} * h * 4, ~std::uint64_t{0} - 1);
      ColorGlyph& c = color_glyphs_[colour_key];
      c = {static_cast<std::uint32_t>(color_images_.size()), bitmap->left, bitmap->top, w, h, true};
      emit_colour(c);
      return;
    }
  }
  macos::smoothing::Request request;
  request.face = run.face;
  request.coords = coords;
  request.blob_id = run.blob_id;
  request.face_index = run.face_index;
  request.coords_hash = run.coords_hash;
  request.embolden = embolden;
  request.size_px = size_px;
  request.x_shift = static_cast<float>(at.x_frac) / 60.0F;
  request.y_shift = static_cast<float>(at.y_frac) / 4.0F;
  request.glyph = glyph;
  request.oblique = run.oblique;
  const macos::smoothing::Result raster = macos::smoothing::rasterize(request, switches, hint_cache_, *fonts_, atlas_);
  switch (raster.kind) {
    case macos::smoothing::Result::Kind::Empty:
      atlas_.glyphs.emplace(key, std::nullopt);
      result.kind = glyph_emit::EmitResult::Kind::Empty;
      return;
    case macos::smoothing::Result::Kind::Placed:
      atlas_.glyphs.emplace(key, raster.placement);
      emit(raster.placement);
      return;
    case macos::smoothing::Result::Kind::Failed:
      return;  // not drawable or no room: nothing remembered, a later frame tries again
  }
}

glyph_emit::RunFont TextSystem::run_font(const engine::Run& run, float baseline) {
  glyph_emit::RunFont font;
  font.face = run.face;
  if (run.face != nullptr && run.face->blob) {
    font.blob_id = run.face->blob->id();
    font.face_index = run.face->index;
  }
  font.coords_hash = glyph_emit::coords_hash(run.coords);
  font.font_size = run.size;
  font.baseline = baseline;
  font.brush = run.brush;
  font.oblique = run.oblique;
  return font;
}

void TextSystem::grapheme_table(const Layout& layout, const engine::Line& line) {
  graphemes_.clear();
  const std::string_view text = layout.text();
  float x = line.start_x + line.offset;
  for (const engine::Run& run : line.runs) {
    // A cluster's advance is shared evenly by the graphemes that start in it, as carets split a
    // ligature.
    const bool rtl = (run.level & 1) != 0;
    starts_.clear();
    for (const engine::Glyph& glyph : run.glyphs) starts_.push_back(glyph.cluster);
    std::sort(starts_.begin(), starts_.end());
    std::size_t g = 0;
    while (g < run.glyphs.size()) {
      const std::uint32_t cluster = run.glyphs[g].cluster;
      float advance = 0;
      std::size_t next = g;
      while (next < run.glyphs.size() && run.glyphs[next].cluster == cluster) advance += run.glyphs[next++].advance;
      // The cluster's bytes run to the nearest larger cluster start in the run, or the run's end.
      const auto after = std::upper_bound(starts_.begin(), starts_.end(), cluster);
      const std::uint32_t end = after == starts_.end() ? run.end : std::min(*after, run.end);
      bounds_.clear();
      if (cluster < end && end <= text.size()) grapheme::boundaries(text, cluster, end, bounds_);
      const std::size_t count = bounds_.size() > 1 ? bounds_.size() - 1 : 1;
      const float share = advance / static_cast<float>(count);
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t pick = rtl ? count - 1 - i : i;
        graphemes_.emplace_back(x, bounds_.size() > 1 ? bounds_[pick] : cluster);
        x += share;
      }
      g = next;
    }
  }
}

std::uint32_t TextSystem::offset_at(float pen) const {
  if (graphemes_.empty()) return 0;
  // The table runs left to right, so the last entry at or before the pen is found by halving.
  const auto after = std::upper_bound(graphemes_.begin(), graphemes_.end(), pen + 0.01F,
                                      [](float at, const auto& entry) { return at < entry.first; });
  return after == graphemes_.begin() ? graphemes_.front().second : std::prev(after)->second;
}

void TextSystem::glyphs_in_band(const Layout& layout, float origin_x, float origin_y, bool with_offsets,
                                std::vector<atlas::GlyphQuad>& out, float scale, float band_top, float band_bottom) {
  const auto lines = layout.lines();
  const auto first = std::partition_point(lines.begin(), lines.end(),
                                          [&](const engine::Line& l) { return l.top + l.height < band_top; });
  glyph_emit::EmitResult result;
  for (auto line = first; line != lines.end() && line->top <= band_bottom; ++line) {
    if (with_offsets) grapheme_table(layout, *line);
    const float left = line->start_x + line->offset;
    const float baseline = std::round(scale * line->baseline + origin_y);
    for (const engine::Run& run : line->runs) {
      const glyph_emit::RunFont font = run_font(run, line->baseline);
      float pen = left + run.x;
      for (const engine::Glyph& g : run.glyphs) {
        const float lx = left + run.x + g.x;
        const float x = scale == 1.0F ? lx + origin_x : scale * lx + origin_x;
        const float y = scale == 1.0F ? baseline + g.y : baseline + scale * g.y;
        emit_glyph(result, font, run.coords, g.id, x, y, with_offsets ? offset_at(pen) : 0, scale, out);
        pen += g.advance;
      }
    }
  }
}

void TextSystem::glyphs_for_layout(const Layout& layout, float origin_x, float origin_y, bool with_offsets,
                                   std::vector<atlas::GlyphQuad>& out) {
  glyphs_in_band(layout, origin_x, origin_y, with_offsets, out, 1.0F, -std::numeric_limits<float>::infinity(),
                 std::numeric_limits<float>::infinity());
}

void TextSystem::glyphs_for_layout_scaled(const Layout& layout, float origin_x, float origin_y, bool with_offsets,
                                          std::vector<atlas::GlyphQuad>& out, float scale) {
  glyphs_in_band(layout, origin_x, origin_y, with_offsets, out, scale, -std::numeric_limits<float>::infinity(),
                 std::numeric_limits<float>::infinity());
}

void TextSystem::glyphs_in(const run::RunLayout& run, std::uint32_t byte, float origin_x, float origin_y,
                           std::vector<atlas::GlyphQuad>& out) {
  const auto stop = run.stop_at(byte);
  if (!stop) return;
  glyph_emit::EmitResult result;
  const std::uint32_t end = run.stops[*stop + 1].first_glyph;
  for (std::uint32_t i = run.stops[*stop].first_glyph; i < end; ++i) {
    const run::RunGlyph& g = run.glyphs.at(i);
    const run::RunFace& face = run.faces.at(g.face);
    const float y = std::round(face.font.baseline + origin_y) + g.y;
    emit_glyph(result, face.font, face.coords, g.id, g.x + origin_x, y, byte, 1.0F, out);
  }
}

}  // namespace kivra::text
