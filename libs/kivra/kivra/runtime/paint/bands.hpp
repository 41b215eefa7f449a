#pragma once
// Large shadows and rings as four edge bands: the renderer then shades only the rim, never the
// undrawn middle. A band is a copy of the instance whose uv names the window it rasterises.

#include <vector>

#include "kivra/render/instance.hpp"

namespace kivra::runtime::bands {

// How far corners with these radii reach along each edge: a continuous (negative) radius reaches
// 1.5286648 times its size. Never below 0.
float corner_extent(const render::Vec4& radii);

// Appends `whole` (kind 0 or 1) as it is, or as four bands (top, left, right, bottom) around the
// inner rectangle x0, y0, x1, y1 relative to its rect's origin, when that middle is at least 96
// device pixels on each side and lies inside the quad the renderer grows by `margin`.
void push_banded(std::vector<render::Instance>& out, const render::Instance& whole, const render::Vec4& inner,
                 float margin);

// A border-only box (kind 0 with a border), whole or banded around its undrawn middle.
void push_ring(std::vector<render::Instance>& out, const render::Instance& ring);

}  // namespace kivra::runtime::bands
