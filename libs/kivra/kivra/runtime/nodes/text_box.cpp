#include "kivra/runtime/nodes/text_box.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kivra/edit/text_edit.hpp"
#include "kivra/text/cursor.hpp"

namespace kivra::runtime::text_layout {

float rounded_width(float device_width, float pixel_scale) {
  return std::ceil(device_width - 0.001F) / pixel_scale;
}

float rounded_height(float device_height, float line_height, float pixel_scale) {
  return std::ceil(std::max(device_height, pixel_scale * line_height)) / pixel_scale;
}

Extent text_extent(const el::text_spec::TextSpec& spec, const text::Layout& layout, const types::Rect& box,
                   const std::array<float, 4>& padding, float s) {
  float left = box.x0 + padding[0];
  const float right = box.x0 + box.width() - padding[2];
  const float top = box.y0 + padding[1];
  float min_x = 0.0F;
  float max_x = layout.width();
  if (!layout.lines().empty()) {
    min_x = std::numeric_limits<float>::infinity();
    max_x = -std::numeric_limits<float>::infinity();
    for (const auto& line : layout.lines()) {
      min_x = std::min(min_x, line.offset);
      max_x = std::max(max_x, line.offset + line.width);
    }
  }
  // An unwrapped text is laid out start-aligned; its box places it.
  if (!spec.wrap && spec.align == 1) {
    left = left + ((right - left) - layout.width() / s) * 0.5F;
  } else if (!spec.wrap && spec.align >= 2) {
    left = right - layout.width() / s;
  }
  Extent out;
  out.x = left + min_x / s;
  out.width = std::max(std::min((max_x - min_x) / s, right - out.x), 0.0F);
  out.y = top;
  out.height = std::min(rounded_height(layout.height(), spec.font.resolved_line_height(), s),
                        box.height() - padding[1] - padding[3]);
  out.origin_x = left;
  out.origin_y = top;
  return out;
}

std::size_t caret_index(const edit::TextEdit& editor, std::string_view displayed) {
  const std::string_view text = editor.text();
  std::size_t caret = 0;
  if (editor.preedit() && !editor.secure()) {
    const std::size_t at = edit::TextEdit::clamp_char_boundary(text, editor.range().first);
    const std::size_t length = editor.preedit()->text.size();
    const auto& cursor = editor.preedit()->cursor;
    caret = at + (cursor ? std::min(cursor->second, length) : length);
  } else {
    // Bullets are three bytes a character, a fixed-length mask 36 bytes for any text.
    caret = editor.display_index(editor.focus());
  }
  return std::min(caret, displayed.size());
}

float single_line_offset(const edit::TextEdit& editor, std::string_view displayed, const text::Layout& layout,
                         float scroll, float s, float visible_width) {
  const float w = 1.5F * s;
  const float wr = std::round(w);
  const auto caret = static_cast<std::uint32_t>(caret_index(editor, displayed));
  const auto x = static_cast<float>(text::cursor::cursor_geometry({caret, false, false}, layout, w).x0);
  float o = scroll * s;
  if (x - o > visible_width - wr) o = x - visible_width + wr;
  o = std::min(o, x);
  return std::clamp(o, 0.0F, std::max(layout.width() + wr - visible_width, 0.0F));
}

}  // namespace kivra::runtime::text_layout

namespace kivra::runtime::content {

TextOrigin text_origin(const render::Vec4& drawn, float left, float top, float right, const float (&insets)[3],
                       float g, float s, bool wrap, std::uint8_t align, float width, float z, bool snap) {
  TextOrigin o;
  o.x0 = left + insets[0] * g * s;
  o.x1 = right - insets[2] * g * s;
  o.y = top + insets[1] * g * s;
  o.x = o.x0;
  // A wrapping layout aligns its lines itself; an unwrapped one is placed in the box.
  if (!wrap) {
    const float w = std::ceil(width * z);
    if (align == 1) {
      o.x = o.x0 + (o.x1 - o.x0 - w) * 0.5F;
    } else if (align >= 2) {
      o.x = o.x1 - w;
    }
  }
  // A box off the pixel grid by a visible fraction keeps its glyphs on the grid: the fraction
  // goes to the glyph offset, which the glyphs take in quarter pixels.
  if (snap) {
    o.dx = drawn[0] - std::round(drawn[0]);
    o.dy = drawn[1] - std::round(drawn[1]);
    if (std::fabs(o.dx) < 1.0F / 64.0F) o.dx = 0.0F;
    if (std::fabs(o.dy) < 1.0F / 64.0F) o.dy = 0.0F;
  }
  return o;
}

}  // namespace kivra::runtime::content
