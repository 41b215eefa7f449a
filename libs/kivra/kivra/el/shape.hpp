#pragma once
// A vector shape a canvas element draws in its own coordinates, origin at its top-left corner.

#include <array>
#include <optional>
#include <vector>

#include "kivra/render/color.hpp"

namespace kivra::shape {

struct Shape {
  std::vector<std::array<float, 2>> points;  // a polyline, closed when `closed`
  bool closed = false;
  std::optional<color::Color> fill;
  std::optional<color::Color> stroke;
  float stroke_width = 0.0F;
  bool round_caps = false;  // the stroke's open ends are half circles, a lone point a dot
};

}  // namespace kivra::shape
