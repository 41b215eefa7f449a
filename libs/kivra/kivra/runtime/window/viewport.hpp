#pragma once
// The window's size and scale as its host hands them to the runtime between frames.

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The host's names for the window's steps of the same names (window/steps.hpp).

// Stores the window's inner size (points) and backing scale: whether the viewport changed, which
// lays the scene out again. A new scale drops the glyph images made at the old one. With content
// fit the window's height follows the scene's content, so a change of the height alone is stored
// but not reported.
bool set_viewport(RuntimeCore& rt, float width, float height, float scale, bool content_fit = false);
// The same for a size the window took without the host asking for it: with content fit, a height
// more than half a point from the one the content locked releases the lock, and the scene is
// laid out again at the window's height until its content asks for a height anew.
bool resize_from_window(RuntimeCore& rt, float width, float height, float scale, bool content_fit);

// A measured content height in points on the device pixel grid of `scale`: rounded up to whole
// pixels, with a thousandth of a pixel forgiven to float error, and at least 1 point.
float content_height_on_grid(float measured, float scale);

// Stores the title-bar inset in points (a negative or non-finite value is 0): whether it changed,
// which builds the view and lays the scene out again.
bool set_titlebar_inset(RuntimeCore& rt, float inset);

// The title-bar inset of the runtime whose view builds on this thread; 0 outside every build.
float titlebar_inset_in_build();

// Entered around a view build with the runtime's inset; scopes nest.
class TitlebarScope {
 public:
  explicit TitlebarScope(float inset);
  ~TitlebarScope();
  TitlebarScope(const TitlebarScope&) = delete;
  TitlebarScope& operator=(const TitlebarScope&) = delete;

 private:
  float saved_;
};

}  // namespace kivra::runtime
