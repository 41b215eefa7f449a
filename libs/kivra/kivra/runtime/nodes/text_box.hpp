#pragma once
// Where a laid-out text sits in its node's box, the caret of the input showing it, and the
// rounding of its measured size to whole device pixels.

#include <array>
#include <cstddef>
#include <string_view>

#include "kivra/runtime/nodes/types.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::edit {
class TextEdit;
}

namespace kivra::runtime::text_layout {

// The ink rectangle of a laid-out text in its node's box (points): ink x, y, width, height and the
// layout's origin x, y. `box` is x, y, width, height; `padding` left, top, right, bottom.
struct Extent {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  float origin_x = 0;
  float origin_y = 0;
};
Extent text_extent(const el::text_spec::TextSpec& spec, const text::Layout& layout, const types::Rect& box,
                   const std::array<float, 4>& padding, float pixel_scale);

// The editor's caret as a byte offset of the text the field shows: after a composition, among
// the bullets of a concealed text, or at the end of a fixed-length mask.
std::size_t caret_index(const edit::TextEdit& editor, std::string_view displayed);
// The horizontal scroll, in device pixels, that keeps a single-line input's caret in view:
// `scroll` is the current one in points, `visible_width` device pixels.
float single_line_offset(const edit::TextEdit& editor, std::string_view displayed, const text::Layout& layout,
                         float scroll, float pixel_scale, float visible_width);

// A laid-out width in device pixels, rounded up to whole pixels and back to points; the small
// allowance keeps shaping noise from adding a pixel.
float rounded_width(float device_width, float pixel_scale);
// A height in device pixels, at least one line, rounded up to whole pixels, in points.
float rounded_height(float device_height, float line_height, float pixel_scale);

}  // namespace kivra::runtime::text_layout
