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

namespace reveal {

std::string list_row_key(std::string_view list_path, std::string_view row) {
  std::string out;
  std::size_t start = 0;
  while (start <= list_path.size()) {
    const std::size_t end = std::min(list_path.find('/', start), list_path.size());
    const std::string_view segment = list_path.substr(start, end - start);
    if (!segment.empty() && segment.front() != '#') {
      if (!out.empty()) out.push_back('/');
      out.append(segment);
    }
    start = end + 1;
  }
  if (!out.empty()) out.push_back('/');
  out.append(row);
  return out;
}

}  // namespace reveal

}  // namespace kivra::runtime
