#pragma once
// A window's backing scale: its screen's when it is shown; before that, the scale of the screen
// it overlaps most, since that is where it will appear.

#include <span>

namespace kivra::window {

struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct ScreenScale {
  Frame frame;
  double scale = 1.0;
};

// For a window not yet shown: the scale of the screen with the largest overlap (the later one on
// equal areas); without any overlap, or for a shown window, `own_scale`.
float backing_scale(bool shown, const Frame& window, std::span<const ScreenScale> screens, double own_scale);

}  // namespace kivra::window
