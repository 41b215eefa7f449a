#include "kivra/runtime/selectable/selection_boxes.hpp"

#include "kivra/text/cursor.hpp"

namespace kivra::runtime::selectable {

std::vector<render::Vec4> range_boxes(const text::engine::Paragraph& layout, std::uint32_t start, std::uint32_t end) {
  // The layout's own line pieces, with the line feed's extension and the chips a range covers.
  std::vector<render::Vec4> out;
  for (const text::cursor::RangeBox& b : text::cursor::range_boxes(layout, start, end, true)) {
    out.push_back({static_cast<float>(b.x0), static_cast<float>(b.top), static_cast<float>(b.x1), static_cast<float>(b.bottom)});
  }
  return out;
}

}  // namespace kivra::runtime::selectable
