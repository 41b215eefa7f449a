// Laid-out text becomes glyph quads: each glyph lands on a whole pixel with its subpixel phase
// rasterised into its mask, and every distinct mask is rasterised once into the glyph atlas.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "kivra/text/glyph_emit.hpp"
#include "kivra/text/text_system.hpp"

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

Phase phase(float x, float y, float size_px, float offset_x, float offset_y) {
  const auto n = static_cast<float>(subpixel_steps(size_px));
  const float q = std::floor(std::round(x * 256.0F) / 256.0F * n) / n;
  float ix = std::floor(q);
  const float step = std::round(n * (q - ix));
  std::int64_t offset = 0;
  if (step >= n) {
    ix += 1.0F;
  } else {
    offset = std::min<std::int64_t>(static_cast<std::int64_t>(60.0F / n * step), 255);
  }
  const std::int64_t x60 =
      offset + 60 * static_cast<std::int64_t>(ix) + 15 * static_cast<std::int64_t>(std::round(4.0F * offset_x));
  const std::int64_t y4 = 4 * static_cast<std::int64_t>(std::round(y)) + static_cast<std::int64_t>(std::round(4.0F * offset_y));
  Phase out;
  out.px = x60 >= 0 ? x60 / 60 : -((-x60 + 59) / 60);
  out.py = y4 >= 0 ? y4 / 4 : -((-y4 + 3) / 4);
  out.x_frac = static_cast<std::uint8_t>(x60 - 60 * out.px);
  out.y_frac = static_cast<std::uint8_t>(y4 - 4 * out.py);
  return out;
}

}  // namespace glyph_emit

using glyph_emit::ink_level;

void TextSystem::set_glyph_inks(const color::Color& color, std::span<const span::Span> spans) {
  inks_.clear();
  const std::uint8_t base = ink_level(color);
  inks_.push_back(base);
  for (const span::Span& s : spans) inks_.push_back(s.color ? ink_level(*s.color) : base);
}

void TextSystem::emit_glyph(const engine::Run& run, std::uint32_t glyph, float x, float y, std::uint32_t text_offset,
                            float scale, std::vector<atlas::GlyphQuad>& out) {
  if (run.face == nullptr || !run.face->blob) return;
  const float size_px = run.size * scale;
  float embolden = 0.0F;
  if (ink_embolden) {
    const std::uint8_t level = inks_.empty() ? 0 : std::min<std::uint8_t>(run.brush < inks_.size() ? inks_[run.brush] : inks_[0], 4);
    embolden = static_cast<float>(std::min(static_cast<double>(size_px) * (0.0058 + 0.01 * level / 4.0), double{0.3F}));
  }
  const glyph_emit::Phase at = glyph_emit::phase(x, y, size_px, glyph_offset_[0], glyph_offset_[1]);
  const std::int64_t px = at.px;
  const std::int64_t py = at.py;
  const std::uint8_t x_frac = at.x_frac;
  const std::uint8_t y_frac = at.y_frac;

  const atlas::GlyphKey key{run.face->blob->id(), run.face->index, glyph, std::bit_cast<std::uint32_t>(size_px), 0,
                            x_frac, y_frac, std::bit_cast<std::uint32_t>(embolden),
                            static_cast<std::uint8_t>((ink_embolden ? 1 : 0) | 2 | 4), 0};
  std::optional<atlas::AtlasGlyph> placed;
  if (auto found = atlas_.glyphs.find(key); found != atlas_.glyphs.end()) {
    if (!found->second) return;  // no ink
    placed = found->second;
    atlas_.note_use(placed->page, placed->w * placed->h);
  } else {
    const std::optional<engine::Mask> mask = engine::rasterise(*fonts_, *run.face, glyph, size_px,
                                                               static_cast<float>(x_frac) / 60.0F,
                                                               static_cast<float>(y_frac) / 4.0F, embolden, 0);
    if (!mask) return;  // not drawable: nothing remembered, a later frame tries again
    if (mask->width == 0) {
      atlas_.glyphs.emplace(key, std::nullopt);
      return;
    }
    placed = atlas_.insert(mask->width, mask->height, mask->coverage, mask->left, mask->top);
    if (!placed) return;  // no room this frame
    atlas_.glyphs.emplace(key, placed);
  }
  out.push_back(atlas::GlyphQuad{static_cast<float>(px + placed->left), static_cast<float>(py - placed->top),
                                 static_cast<float>(placed->w), static_cast<float>(placed->h),
                                 static_cast<float>(placed->x),
                                 static_cast<float>(placed->y + atlas::kPageSize * std::uint32_t{placed->page}),
                                 text_offset, 0, run.brush});
}

void TextSystem::glyphs_in_band(const Layout& layout, float origin_x, float origin_y, bool with_offsets,
                                std::vector<atlas::GlyphQuad>& out, float scale, float band_top, float band_bottom) {
  const auto lines = layout.lines();
  const auto first = std::partition_point(lines.begin(), lines.end(),
                                          [&](const engine::Line& l) { return l.top + l.height < band_top; });
  for (auto line = first; line != lines.end() && line->top <= band_bottom; ++line) {
    const float left = line->start_x + line->offset;
    const float baseline = std::round(scale * line->baseline + origin_y);
    for (const engine::Run& run : line->runs) {
      for (const engine::Glyph& g : run.glyphs) {
        const float lx = left + run.x + g.x;
        const float x = scale == 1.0F ? lx + origin_x : scale * lx + origin_x;
        const float y = scale == 1.0F ? baseline + g.y : baseline + scale * g.y;
        emit_glyph(run, g.id, x, y, with_offsets ? g.cluster : 0, scale, out);
      }
    }
  }
}

void TextSystem::glyphs_for_layout_scaled(const Layout& layout, float origin_x, float origin_y, bool with_offsets,
                                          std::vector<atlas::GlyphQuad>& out, float scale) {
  glyphs_in_band(layout, origin_x, origin_y, with_offsets, out, scale, -std::numeric_limits<float>::infinity(),
                 std::numeric_limits<float>::infinity());
}

}  // namespace kivra::text
