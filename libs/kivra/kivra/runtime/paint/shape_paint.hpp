#pragma once
// Vector shapes as draw records: strokes become one segment record per edge and fills become
// triangles, both drawn with analytic coverage so they stay sharp at any zoom.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kivra/render/instance.hpp"
#include "kivra/el/shape.hpp"

namespace kivra::runtime::shape_paint {

// Appends the shape's records. Points are transformed as p x scale + origin; `stroke_scale`
// turns stroke widths into device pixels. A path whose colour is invisible at `opacity` is left
// out.
void push_shape(std::vector<render::Instance>& out, const shape::Shape& shape, render::Vec4 origin_scale, bool srgb,
                const render::Vec4& clip, const render::Vec4& fade, float stroke_scale, float opacity);

// The first `fraction` of the shape's outline, for shapes that draw on; none when the whole
// shape is drawn (a fraction of 1 or more).
std::optional<shape::Shape> drawn(const shape::Shape& shape, float fraction);

// The part of the shape a frame shows: with a running trim (start, end), the part from start to
// start + fraction × (end − start); else the first `fraction` of it; none when the whole shape
// is drawn.
std::optional<shape::Shape> shown(const shape::Shape& shape, const std::optional<std::array<float, 2>>& trim,
                                  float fraction);

// A polygon's triangles, each with its outline mask (bit 0: first to second corner, bit 1:
// second to third, bit 2: third to first).
struct Triangle {
  std::array<float, 2> a{};
  std::array<float, 2> b{};
  std::array<float, 2> c{};
  std::uint32_t outline = 0;
};
std::vector<Triangle> triangulate(const std::vector<std::array<float, 2>>& polygon);

}  // namespace kivra::runtime::shape_paint
