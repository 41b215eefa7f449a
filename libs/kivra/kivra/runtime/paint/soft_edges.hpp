#pragma once
// Edge fades in paint: whether a box reaches into the band where a soft-edged ancestor fades its
// content, and the fade words a record gets from the fade that flows down to it.

#include <array>

#include "kivra/render/instance.hpp"

namespace kivra::runtime::soft_edges {

// True when `rect` overlaps the band of an edge whose fade width is not 0: the band starts at the
// edge of `ramp` and is as wide as the fade; the clip `clip` cuts it. Rectangles are x0, y0, x1, y1.
bool in_fade(const render::Vec4& rect, const render::Vec4& clip, const render::Vec4& widths, const render::Vec4& ramp);

// The fade a node's children inherit from a node that fades its edges: each edge the node fades
// (its width in points times `scale`) ramps from the node's box, moved outward by `shifts` of its
// width, so that an eased fade starts part way up its ramp; the other edges keep what the node
// inherited.
struct Fade {
  render::Vec4 widths{};
  render::Vec4 ramp = render::kNoClip;
};
Fade faded_by(const Fade& inherited, const std::array<float, 4>& points, float scale, const render::Vec4& box,
              const std::array<float, 4>& shifts = {});

}  // namespace kivra::runtime::soft_edges
