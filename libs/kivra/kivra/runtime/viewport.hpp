#pragma once
// The window's size and scale as its host hands them to the runtime between frames.

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// Stores the window's inner size (points) and backing scale: whether the viewport changed, which
// lays the scene out again. A new scale drops the glyph images made at the old one. With content
// fit the window's height follows the scene's content, so a change of the height alone is stored
// but not reported.
bool set_viewport(RuntimeCore& rt, float width, float height, float scale, bool content_fit = false);

}  // namespace kivra::runtime
