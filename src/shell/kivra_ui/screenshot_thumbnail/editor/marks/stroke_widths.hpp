#pragma once
// The widths along a pen stroke drawn as three stacked strokes (a soft glow, the red core and a
// thin highlight), each as a function of the stroke's parameter t from 0 to 1, with the largest
// width it reaches for the stroke's bounds.

namespace tavrin::kivra_ui::screenshot_thumbnail::editor::marks {

struct StrokeWidth {
  float width = 0;
  float maximum = 0;
};

StrokeWidth glow_width(float t);
StrokeWidth core_width(float t);
StrokeWidth highlight_width(float t);

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor::marks
