#include "kivra/runtime/paint/pixel_snap.hpp"

#include <algorithm>
#include <cmath>

#include "base/panic.hpp"

namespace kivra::runtime::pixel_snap {

namespace {
// Relative edges only: the whole-pixel origin is added by the caller.
std::array<float, 2> snap_relative(float a, float b) {
  if (b - a < 0.5F) return {a, b};
  const float r0 = std::floor(a + 0.5F);
  return {r0, std::max(std::floor(b + 0.5F), r0 + 1.0F)};
}
}  // namespace

std::array<float, 2> round_axis(float a, float b, float origin) {
  if (b - a < 0.5F) return {origin + a, origin + b};
  const auto [r0, r1] = snap_relative(a, b);
  const float o = std::floor(origin + 0.5F);
  return {o + r0, o + r1};
}

std::optional<std::array<float, 2>> resting(const Edges& parent, const Edges& parent_snapped, float lo, float hi,
                                            std::size_t axis) {
  if (axis > 3) base::fatal("pixel_snap::resting: axis out of range");
  const std::size_t k = axis % 2;
  const float s0 = parent_snapped[k];
  const float s1 = parent_snapped[k + 2];
  if (s0 != std::floor(s0) || s1 != std::floor(s1)) return std::nullopt;
  if (std::fabs((lo - parent[k]) - (parent[k + 2] - hi)) >= 1.0F / 16.0F) return std::nullopt;
  const float m = std::floor(((s1 - s0) - (hi - lo)) * 0.5F + 0.5F);
  if ((s1 - s0) - 2.0F * m < 1.0F) return std::nullopt;
  return std::array{s0 + m, s1 - m};
}

SnapRecord still(const Edges& rect, const std::array<float, 2>& origin, const SnapRecord* parent) {
  SnapRecord out;
  const Edges relative{rect[0] - origin[0], rect[1] - origin[1], rect[2] - origin[0], rect[3] - origin[1]};
  Edges snapped = relative;
  for (std::size_t axis = 0; axis < 2; ++axis) {
    const float lo = relative[axis];
    const float hi = relative[axis + 2];
    std::optional<std::array<float, 2>> edges;
    if (parent && hi - lo >= 0.5F) edges = resting(parent->resting, parent->resting_snapped, lo, hi, axis);
    const auto [r0, r1] = edges ? *edges : snap_relative(lo, hi);
    snapped[axis] = r0;
    snapped[axis + 2] = r1;
  }
  const float ox = std::floor(origin[0] + 0.5F);
  const float oy = std::floor(origin[1] + 0.5F);
  out.resting = relative;
  out.resting_snapped = snapped;
  out.painted_relative = snapped;
  // An axis left unsnapped keeps its place from the unrounded origin.
  const bool x_snapped = relative[2] - relative[0] >= 0.5F;
  const bool y_snapped = relative[3] - relative[1] >= 0.5F;
  out.painted = {(x_snapped ? ox : origin[0]) + snapped[0], (y_snapped ? oy : origin[1]) + snapped[1],
                 (x_snapped ? ox : origin[0]) + snapped[2], (y_snapped ? oy : origin[1]) + snapped[3]};
  return out;
}

}  // namespace kivra::runtime::pixel_snap
