#include "kivra/platform/window_shape.hpp"

#include <algorithm>
#include <cmath>

#include "kivra/render/shader_math.hpp"

namespace kivra::platform::window_shape {

std::vector<::platform::x11::InputRect> rounded_rows(int width, int height, float radius, bool circular) {
  std::vector<::platform::x11::InputRect> rows;
  if (width <= 0 || height <= 0) return rows;
  namespace sh = render::shader;
  const sh::vec2 half(static_cast<float>(width) / 2.0F, static_cast<float>(height) / 2.0F);
  const float r = std::max(radius, 0.0F);
  // The shader's convention: a negative radius is a continuous corner.
  const sh::vec4 radii = circular ? sh::vec4(r, r, r, r) : sh::vec4(-r, -r, -r, -r);
  const auto inside = [&](int x, int y) {
    const sh::vec2 p(static_cast<float>(x) + 0.5F - half.x, static_cast<float>(y) + 0.5F - half.y);
    return sh::sd_rounded(p, half, radii) <= 0.0F;
  };
  for (int y = 0; y < height; ++y) {
    // The first kept pixel of the row; the row is symmetric about the middle.
    int inset = 0;
    while (inset < (width + 1) / 2 && !inside(inset, y)) ++inset;
    const int w = width - 2 * inset;
    if (w <= 0) continue;
    if (!rows.empty() && rows.back().x == inset && rows.back().y + rows.back().height == y) {
      ++rows.back().height;
    } else {
      rows.push_back({inset, y, w, 1});
    }
  }
  return rows;
}

std::optional<std::string> apply_corners(void* display, unsigned long window, const Corners& corners, bool transparent,
                                         bool frameless, int width, int height, float scale) {
  if (!transparent || !frameless || !corners.rounded) return std::nullopt;
  const float s = scale > 0.0F && std::isfinite(scale) ? scale : 1.0F;
  return ::platform::x11::set_bounding_region(display, window,
                                              rounded_rows(width, height, corners.radius * s, corners.circular));
}

}  // namespace kivra::platform::window_shape
