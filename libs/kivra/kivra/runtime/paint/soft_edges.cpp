#include "kivra/runtime/paint/soft_edges.hpp"

#include <cmath>

namespace kivra::runtime::soft_edges {

bool in_fade(const render::Vec4& r, const render::Vec4& c, const render::Vec4& w, const render::Vec4& e) {
  if (w[0] != 0.0F && r[0] < e[0] + std::fabs(w[0]) && r[2] > c[0]) return true;
  if (w[1] != 0.0F && r[1] < e[1] + std::fabs(w[1]) && r[3] > c[1]) return true;
  if (w[2] != 0.0F && r[2] > e[2] - std::fabs(w[2]) && r[0] < c[2]) return true;
  if (w[3] != 0.0F && r[3] > e[3] - std::fabs(w[3]) && r[1] < c[3]) return true;
  return false;
}

Fade faded_by(const Fade& inherited, const std::array<float, 4>& points, float scale, const render::Vec4& box,
              const std::array<float, 4>& shifts) {
  Fade out = inherited;
  for (std::size_t edge = 0; edge < 4; ++edge) {
    const float width = points[edge] * scale;
    if (!(width > 0.0F)) continue;
    out.widths[edge] = width;
    // Left and top move toward smaller coordinates, right and bottom toward larger ones.
    const float outward = edge < 2 ? -1.0F : 1.0F;
    out.ramp[edge] = box[edge] + outward * width * shifts[edge];
  }
  return out;
}

}  // namespace kivra::runtime::soft_edges
