#pragma once
// Small decisions of the settle passes after a commit: whether the text selection's rectangles
// moved since the view read them; the reveal key of a virtual list's pending row is
// nodes/key_index.hpp's.

#include <span>

#include "kivra/runtime/nodes/key_index.hpp"
#include "kivra/runtime/nodes/types.hpp"

namespace kivra::runtime::layout_read::selection_rects {

// Moved: the lists differ in length, or some coordinate (x, y, width, height) of one index
// differs by more than half a point.
bool boxes_moved(std::span<const types::Rect> before, std::span<const types::Rect> now);

}  // namespace kivra::runtime::layout_read::selection_rects
