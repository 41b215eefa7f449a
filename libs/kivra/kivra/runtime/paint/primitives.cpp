#include "kivra/runtime/paint/primitives.hpp"

#include <algorithm>
#include <cmath>

#include "kivra_motion/value.hpp"

namespace kivra::runtime {

namespace blend {

namespace {
// Every builder's clip is the given one and its fade the fade's ramps from that same clip.
void clip_and_fade(render::Instance& out, const render::Vec4& clip, const render::Vec4& fade) {
  out.clip = clip;
  out.fade = render::pack_fade(fade, clip, clip);
}

// The page word of a glyph record: the page plus one.
float glyph_page_word(std::uint32_t page) { return static_cast<float>(page + 1); }
}  // namespace

AtlasPlace atlas_place(float v) {
  const std::uint32_t page = static_cast<std::uint32_t>(v) / kAtlasPageRows;
  return AtlasPlace{page, v - static_cast<float>(page * kAtlasPageRows)};
}

render::Vec4 premul(const render::Vec4& color, bool srgb, float opacity) {
  const float a = color[3] * opacity;
  render::Vec4 c = color;
  if (srgb) {
    for (std::size_t i = 0; i < 3; ++i) c[i] = kivra_motion::value::srgb_encode(c[i]);
  }
  return {c[0] * a, c[1] * a, c[2] * a, a};
}

render::Instance glyph(const AtlasQuad& quad, const render::Vec4& color, const render::Vec4& clip,
                       const render::Vec4& fade) {
  const AtlasPlace at = atlas_place(quad.v);
  render::Instance out;
  out.rect = quad.rect;
  out.fill = color;
  out.params = {0.0F, 2.0F, glyph_page_word(at.page), 1.0F};
  out.uv = {quad.u, at.row, 0.0F, 0.0F};
  clip_and_fade(out, clip, fade);
  return out;
}

render::Instance icon_inst(const AtlasQuad& quad, float x, float y, const render::Vec4& color, const render::Vec4& clip,
                           const render::Vec4& fade, float size, float rotation) {
  const AtlasPlace at = atlas_place(quad.v);
  const float c = std::max(quad.cell.value_or(1.0F), 1.0F);
  constexpr float kNear = 1.0F / 512.0F;
  render::Instance out;
  const bool exact = rotation == 0.0F && std::fabs(x - std::round(x)) <= kNear &&
                     std::fabs(y - std::round(y)) <= kNear && std::fabs(size - c) <= kNear;
  if (exact) {
    // A zero uv width samples texels one to one.
    out.rect = {std::round(x), std::round(y), c, c};
    out.uv = {quad.u, at.row, 0.0F, 0.0F};
  } else {
    // Widened by a texel on every side, so filtered sampling reads the cell's empty border.
    const float k = size / c;
    out.rect = {x - k, y - k, size + 2 * k, size + 2 * k};
    out.uv = {quad.u - 1, at.row - 1, c + 2, c + 2};
  }
  out.fill = color;
  out.params = {rotation, 2.0F, glyph_page_word(at.page), 1.0F};
  clip_and_fade(out, clip, fade);
  return out;
}

}  // namespace blend

namespace paint_helpers {

render::Instance rect_inst(const render::Vec4& rect, const render::Vec4& color, const render::Vec4& clip,
                           const render::Vec4& fade, float radius) {
  render::Instance out;
  out.rect = rect;
  out.radii = {radius, radius, radius, radius};
  out.fill = color;
  out.params = {0.0F, 0.0F, 0.0F, 1.0F};
  out.clip = clip;
  out.fade = render::pack_fade(fade, clip, clip);
  return out;
}

render::Instance zoom_glyph(const render::Instance& record, float target_x, float target_y, float source_x,
                            float source_y, float factor) {
  if (factor == 1.0F && target_x == source_x && target_y == source_y) return record;
  render::Instance out = record;
  if (out.params[1] == 2.0F && out.uv[2] == 0.0F) {
    // Keeps sampling the atlas footprint it had before the move.
    out.uv[2] = out.rect[2];
    out.uv[3] = out.rect[3];
  }
  out.rect[0] = factor * (record.rect[0] - source_x) + target_x;
  out.rect[1] = factor * (record.rect[1] - source_y) + target_y;
  out.rect[2] *= factor;
  out.rect[3] *= factor;
  return out;
}

Caret input_caret(const CaretInput& in) {
  const float z = in.zoom;
  const float s = in.scale;
  const float cx = in.line_x + z * in.cursor[0];
  const float cy = in.top + z * in.cursor[1];
  const float line = in.line_height > 0.0F ? in.line_height : 1.25F * in.font_size;
  const float h = in.cursor[3] > in.cursor[1] ? z * (in.cursor[3] - in.cursor[1]) : z * s * line;
  float x = cx;
  float width = z * s * 1.5F;
  if (std::fabs(z - 1.0F) <= 0.00001F) {
    // Unzoomed, the caret keeps the box's own sub-pixel offset and is otherwise whole.
    float o = 0.0F;
    if (in.snap) {
      const float off = in.box[0] - std::round(in.box[0]);
      if (std::fabs(off) >= 1.0F / 64.0F) o = off;
    }
    x = o + std::round(cx - o);
    width = std::round(s * 1.5F);
  }
  width = std::max(width, 1.0F);
  return Caret{{x, cy + 0.1F * h, width, 0.8F * h}, {cx / s, cy / s, 2.0F * z, h / s}};
}

}  // namespace paint_helpers

}  // namespace kivra::runtime
