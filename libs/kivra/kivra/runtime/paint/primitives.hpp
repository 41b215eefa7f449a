#pragma once
// The builders that turn paint decisions into draw records: rounded rectangles, the rescaling of
// a glyph record for zoom and the caret; the colour premultiplication and the atlas glyphs and
// icons are nodes/glyphs.hpp's. Pure functions of their arguments.

#include <cstdint>
#include <optional>

#include "kivra/render/instance.hpp"
#include "kivra/runtime/nodes/glyphs.hpp"

namespace kivra::runtime {

namespace paint_helpers {

render::Instance rect_inst(const render::Vec4& rect, const render::Vec4& color, const render::Vec4& clip,
                           const render::Vec4& fade, float radius);
// Moves and scales a glyph record by `factor` about `source` onto `target`.
render::Instance zoom_glyph(const render::Instance& record, float target_x, float target_y, float source_x,
                            float source_y, float factor);

// What the caret of a focused text input is placed from. The text system gives the cursor's box
// in the layout's device pixels; the caller has moved `line_x` by the single-line scroll.
struct CaretInput {
  render::Vec4 box{};        // the node's drawn box, x0, y0, x1, y1, device pixels
  float line_x = 0.0F;       // the line origin, device pixels
  float top = 0.0F;          // the text area's top, device pixels
  render::Vec4 cursor{};     // x0, y0, x1, y1 in the layout's device pixels
  float font_size = 0.0F;    // points
  float line_height = 0.0F;  // points; 0: 1.25 times the font size
  float zoom = 1.0F;
  float scale = 1.0F;
  bool snap = false;
};
struct Caret {
  render::Vec4 drawn{};  // x, y, width, height, device pixels
  render::Vec4 ime{};    // x, y, width, height, points, for the input method
};
// The caret content painting draws (the middle 80 % of the line box, on whole pixels where the
// text is) and the rectangle the input method is told.
Caret input_caret(const CaretInput& in);

}  // namespace paint_helpers

}  // namespace kivra::runtime
