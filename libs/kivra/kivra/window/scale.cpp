#include "kivra/window/scale.hpp"

#include <algorithm>

namespace kivra::window {

namespace {
double overlap(const Frame& a, const Frame& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}
}  // namespace

float backing_scale(bool shown, const Frame& window, std::span<const ScreenScale> screens, double own_scale) {
  if (shown) return static_cast<float>(own_scale);
  double best_area = 0;
  double scale = own_scale;
  for (const auto& screen : screens) {
    const double area = overlap(window, screen.frame);
    if (area > 0 && area >= best_area) {
      best_area = area;
      scale = screen.scale;
    }
  }
  return static_cast<float>(scale);
}

}  // namespace kivra::window
