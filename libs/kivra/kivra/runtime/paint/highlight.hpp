#pragma once
// The selection painted behind the glyphs: the line boxes of a selected range as filled, rounded
// boxes. Selectable text merges boxes that continue one another into one band per line; an
// editable field's own selection keeps one box per line.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kivra/render/instance.hpp"
#include "kivra/runtime/selectable/selection_boxes.hpp"

namespace kivra::runtime::selectable {

// What every box of one range is painted with: the premultiplied colour, the element's clip and
// fade, and the corner radius (already scaled).
struct HighlightStyle {
  render::Vec4 colour{};
  render::Vec4 clip = render::kNoClip;
  render::Vec4 fade{};
  float radius = 0.0F;
  float scale = 1.0F;  // layout pixels to draw-list units
};

// Appends the box (x, y, w, h in draw-list units), merged into a box it continues.
void push_selection(std::vector<render::Instance>& out, const render::Vec4& box, const HighlightStyle& style);
void push_field_selection(std::vector<render::Instance>& out, const render::Vec4& box, const HighlightStyle& style);

}  // namespace kivra::runtime::selectable
