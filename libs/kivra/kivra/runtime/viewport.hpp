#pragma once
// The window's size and scale as its host hands them to the runtime between frames.

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// Stores the window's inner size (points) and backing scale: whether the viewport changed, which
// lays the scene out again. A new scale drops the glyph images made at the old one. With content
// fit the window's height follows the scene's content, so a change of the height alone is stored
// but not reported.
bool set_viewport(RuntimeCore& rt, float width, float height, float scale, bool content_fit = false);
// The same for a size the window took without the host asking for it: with content fit, a height
// more than half a point from the one the content locked releases the lock, and the scene is
// laid out again at the window's height until its content asks for a height anew.
bool resize_from_window(RuntimeCore& rt, float width, float height, float scale, bool content_fit);

}  // namespace kivra::runtime
