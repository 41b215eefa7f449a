#include "kivra/window/options.hpp"

#include <algorithm>

namespace kivra::windows {

WindowAttributes WindowOptions::attributes(std::string title, std::optional<PointSize> default_min_size,
                                           bool visible, float width, float height) const {
  WindowAttributes a;
  a.title = std::move(title);
  a.min_inner_size = min_size.value_or(default_min_size.value_or(PointSize{420, 400}));
  if (max_size) {
    a.min_inner_size.first = std::min(a.min_inner_size.first, max_size->first);
    a.min_inner_size.second = std::min(a.min_inner_size.second, max_size->second);
  }
  a.max_inner_size = max_size;
  a.fit_min_inner_size = fit_min_size.value_or(a.min_inner_size);
  a.inner_size_pixels = size;
  a.inner_size_points = {width, height};
  a.position = position;
  a.resizable = resizable;
  a.transparent = transparent;
  a.decorations = !borderless;
  a.visible = visible;
  a.level = level;
  return a;
}

std::optional<PointSize> fitted_size(PointSize size, PointSize fit_min, PointSize area, PointSize frame) {
  const PointSize room{area.first - frame.first, area.second - frame.second};
  if (size.first <= room.first && size.second <= room.second) return std::nullopt;
  if (room.first < fit_min.first || room.second < fit_min.second) return std::nullopt;
  return PointSize{std::min(size.first, room.first), std::min(size.second, room.second)};
}

}  // namespace kivra::windows
