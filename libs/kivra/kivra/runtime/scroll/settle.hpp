#pragma once
// Small decisions of the settle passes after a commit: whether the text selection's rectangles
// moved since the view read them, and the reveal key of a virtual list's pending row.

#include <span>
#include <string>
#include <string_view>

#include "kivra/runtime/nodes/types.hpp"

namespace kivra::runtime::layout_read::selection_rects {

// Moved: the lists differ in length, or some coordinate (x, y, width, height) of one index
// differs by more than half a point.
bool boxes_moved(std::span<const types::Rect> before, std::span<const types::Rect> now);

}  // namespace kivra::runtime::layout_read::selection_rects

namespace kivra::runtime::reveal {

// The key that reveals `row` of the list at `list_path`: the path's keyed segments (those not
// starting with "#"), "/" and the row key; the row key alone when no segment is keyed.
std::string list_row_key(std::string_view list_path, std::string_view row);

}  // namespace kivra::runtime::reveal
