#include "kivra/runtime/paint/bands.hpp"

#include <algorithm>
#include <cmath>

namespace kivra::runtime::bands {

namespace {
// The reach of a continuous corner along each edge, in units of its radius.
constexpr float kContinuousReach = 1.5286648F;
// The smallest undrawn middle worth four instances in place of one.
constexpr float kLeastMiddle = 96.0F;
}  // namespace

float corner_extent(const render::Vec4& radii) {
  float reach = 0.0F;
  for (const float r : radii) reach = std::max(reach, r < 0.0F ? -r * kContinuousReach : r);
  return reach;
}

void push_banded(std::vector<render::Instance>& out, const render::Instance& whole, const render::Vec4& inner,
                 float margin) {
  const auto [a, b, c, d] = inner;
  const float w = whole.rect[2];
  const float h = whole.rect[3];
  const bool plain_uv = std::ranges::all_of(whole.uv, [](float v) { return v == 0.0F; });
  if (!(c - a >= kLeastMiddle && d - b >= kLeastMiddle && plain_uv && c < w + margin && d < h + margin && b > -margin &&
        a >= 1.0F)) {
    out.push_back(whole);
    return;
  }
  const float m = margin;
  // Each window is x0, y0, -x1, y1: a negative uv.z tells the renderer it is a band.
  for (const render::Vec4& window : {render::Vec4{-m, -m, -(w + m), b}, render::Vec4{-m, b, -a, d},
                                     render::Vec4{c, b, -(w + m), d}, render::Vec4{-m, d, -(w + m), h + m}}) {
    render::Instance band = whole;
    band.uv = window;
    out.push_back(band);
  }
}

void push_ring(std::vector<render::Instance>& out, const render::Instance& ring) {
  const float softness = ring.params[2];
  const float inset = ring.params[0] + corner_extent(ring.radii) + std::max(softness, 0.5F) + 1.0F;
  push_banded(out, ring, {inset, inset, ring.rect[2] - inset, ring.rect[3] - inset}, 2.0F * softness + 1.0F);
}

}  // namespace kivra::runtime::bands
