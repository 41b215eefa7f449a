#pragma once
// The line boxes a selected range of a laid-out text covers, which the selection's paint fills and
// the view's layout reads report.

#include <cstdint>
#include <vector>

#include "kivra/render/instance.hpp"

namespace kivra::text::engine {
class Paragraph;
}

namespace kivra::runtime::selectable {

// The boxes (x0, y0, x1, y1, layout pixels) that [start, end) covers, one per line, in order.
std::vector<render::Vec4> range_boxes(const text::engine::Paragraph& layout, std::uint32_t start, std::uint32_t end);

}  // namespace kivra::runtime::selectable
