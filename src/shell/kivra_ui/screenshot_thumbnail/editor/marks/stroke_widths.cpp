#include "kivra_ui/screenshot_thumbnail/editor/marks/stroke_widths.hpp"

#include <cmath>

namespace tavrin::kivra_ui::screenshot_thumbnail::editor::marks {

StrokeWidth glow_width(float t) { return {(0.72F * t + 0.28F) * 6.2F, 6.2F}; }
StrokeWidth core_width(float t) { return {std::pow(t, 0.68F) * 2.45F, 2.45F}; }
StrokeWidth highlight_width(float t) { return {std::pow(t, 0.82F) * 0.9F, 0.9F}; }

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor::marks
