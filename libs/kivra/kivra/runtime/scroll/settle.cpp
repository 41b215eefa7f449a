#include "kivra/runtime/scroll/settle.hpp"

#include <cmath>

namespace kivra::runtime {

namespace layout_read::selection_rects {

bool boxes_moved(std::span<const types::Rect> before, std::span<const types::Rect> now) {
  if (before.size() != now.size()) return true;
  const auto apart = [](float a, float b) { return std::fabs(a - b) > 0.5F; };
  for (std::size_t i = 0; i < now.size(); ++i) {
    const types::Rect& a = before[i];
    const types::Rect& b = now[i];
    if (apart(a.x0, b.x0) || apart(a.y0, b.y0) || apart(a.width(), b.width()) || apart(a.height(), b.height())) return true;
  }
  return false;
}

}  // namespace layout_read::selection_rects

}  // namespace kivra::runtime
