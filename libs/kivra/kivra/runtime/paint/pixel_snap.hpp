#pragma once
// Still boxes land on the device-pixel grid: each edge is rounded relative to the snapped origin,
// a non-empty axis never collapses, and a child centred in its parent stays exactly centred once
// the parent has been rounded. Device pixels throughout.

#include <array>
#include <optional>

#include "kivra/render/instance.hpp"

namespace kivra::runtime::pixel_snap {

// x0, y0, x1, y1.
using Edges = render::Vec4;

// What a snapped node hands its children: its resting box relative to the origin, unsnapped and
// snapped, and its final box.
struct SnapRecord {
  Edges painted{};
  Edges resting{};
  Edges resting_snapped{};
  Edges painted_relative{};
};

// The rounding rule on one axis: edges a < b relative to origin o; an axis under half a pixel is
// left as it is. Answers the absolute edges.
std::array<float, 2> round_axis(float a, float b, float origin);
// The centring rule: the span [lo, hi] centred in the parent's resting box (relative, unsnapped)
// lands centred in its snapped counterpart, when both snapped edges are whole and the insets
// differ by less than 1/16. `axis` 0 is x, 1 is y.
std::optional<std::array<float, 2>> resting(const Edges& parent, const Edges& parent_snapped, float lo, float hi,
                                            std::size_t axis);
// A node without motion: its box rounded on both axes (centred in its parent where that holds).
SnapRecord still(const Edges& rect, const std::array<float, 2>& origin, const SnapRecord* parent);

}  // namespace kivra::runtime::pixel_snap
