#include "marvex_capture/screens.hpp"

#include <algorithm>
#include <cmath>

namespace marvex_capture::screens {

bool contains(const Rect& frame, double x, double y) {
  return x >= frame.x && x < frame.x + frame.width && y >= frame.y && y < frame.y + frame.height;
}

std::vector<Screen> displays() {
  std::vector<Screen> out;
  for (const auto& display : capture::platform::current()->displays()) {
    if (display.bounds.width == 0 || display.bounds.height == 0) continue;
    const double scale = display.pixel_width / std::max(display.point_width, 1.0);
    Screen screen;
    screen.frame = display.bounds;
    screen.visible_frame = display.bounds;
    // A mode that cannot be read, or one with fewer pixels than points, is taken as Retina.
    screen.scale = std::isfinite(scale) && scale >= 1 ? scale : 2;
    screen.display_id = display.id;
    out.push_back(screen);
  }
  std::stable_partition(out.begin(), out.end(), [](const Screen& s) { return s.frame.x == 0 && s.frame.y == 0; });
  return out;
}

std::optional<std::pair<double, double>> pointer() {
  const auto at = capture::platform::current()->pointer();
  if (!at) return std::nullopt;
  return std::pair<double, double>{static_cast<float>(at->first), static_cast<float>(at->second)};
}

std::optional<std::size_t> index_at(const std::vector<Screen>& screens, double x, double y) {
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (contains(screens[i].frame, x, y)) return i;
  }
  std::optional<std::size_t> best;
  double best_distance = 0;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const Rect& f = screens[i].frame;
    const double dx = std::max({f.x - x, x - (f.x + f.width), 0.0});
    const double dy = std::max({f.y - y, y - (f.y + f.height), 0.0});
    const double distance = std::hypot(dx, dy);
    if (!best || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<std::size_t> index_for_rect(const std::vector<Screen>& screens, const Rect& rect) {
  const double cx = rect.x + rect.width / 2;
  const double cy = rect.y + rect.height / 2;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (contains(screens[i].frame, cx, cy)) return i;
  }
  std::optional<std::size_t> best;
  double best_area = 0;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const Rect& f = screens[i].frame;
    const double w = std::min(f.x + f.width, rect.x + rect.width) - std::max(f.x, rect.x);
    const double h = std::min(f.y + f.height, rect.y + rect.height) - std::max(f.y, rect.y);
    if (w <= 0 || h <= 0) continue;
    // Among equal overlaps the later display wins.
    if (w * h >= best_area) {
      best = i;
      best_area = w * h;
    }
  }
  if (best) return best;
  return index_at(screens, cx, cy);
}

}  // namespace marvex_capture::screens
