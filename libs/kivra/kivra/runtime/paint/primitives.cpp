#include "kivra/runtime/paint/primitives.hpp"

#include <algorithm>
#include <cmath>

namespace kivra::runtime {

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
