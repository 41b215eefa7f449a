#pragma once
// Which byte offset of a laid-out paragraph lies under a point, with the per-line indents of
// blocks and the chip boxes of pills taken into account.

#include <cstdint>

#include "kivra/text/engine/engine.hpp"

namespace kivra::text::cursor {

struct Cursor {
  std::uint32_t offset = 0;
  bool upstream = false;  // the caret belongs to the end of the line before, not the next start
  bool beyond_line_end = false;  // the point lies right of its line's content
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// `x` and `y` are in the layout's device pixels from its origin.
Cursor cursor_from_point(const engine::Paragraph& layout, float x, float y);

}  // namespace kivra::text::cursor
