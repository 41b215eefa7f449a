#pragma once
// Caret rectangles, the byte offset under a point and the boxes that cover a byte range of a
// laid-out paragraph, with the per-line indents of blocks and the chip boxes of pills taken into
// account. Everything is in the layout's device pixels from its origin.

#include <cstdint>
#include <vector>

#include "kivra/text/engine/engine.hpp"

namespace kivra::text::cursor {

struct Cursor {
  std::uint32_t offset = 0;
  bool upstream = false;  // the caret belongs to the text before the offset, not the text after it
  bool beyond_line_end = false;  // the point lies right of its line's content
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

struct CaretRect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  friend bool operator==(const CaretRect&, const CaretRect&) = default;
};

struct RangeBox {
  double x0 = 0;
  double top = 0;
  double x1 = 0;
  double bottom = 0;
  std::uint32_t line = 0;
  friend bool operator==(const RangeBox&, const RangeBox&) = default;
};

// Callers pass 1.5 x the pixel scale as `width`.
CaretRect cursor_geometry(Cursor cursor, const engine::Paragraph& layout, float width);
Cursor cursor_from_point(const engine::Paragraph& layout, float x, float y);
// In line order; an empty or reversed range gives none. `pills` adds the chip boxes that the
// range covers (layouts with inline boxes only).
std::vector<RangeBox> range_boxes(const engine::Paragraph& layout, std::uint32_t start, std::uint32_t end,
                                  bool pills);

}  // namespace kivra::text::cursor
