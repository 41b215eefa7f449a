#pragma once
// Where a laid-out text sits in its node's box, the caret of the input showing it, and the
// rounding of its measured size to whole device pixels, and where its lines start as drawn.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kivra/render/instance.hpp"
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

namespace kivra::runtime::content {

// Where a text's lines start in its box, device pixels: the inner edges (`x0`, `x1`), the origin
// and the snap offset `dx`, `dy` that keeps glyphs of a box off the pixel grid on it.
struct TextOrigin {
  float x0 = 0.0F;
  float x1 = 0.0F;
  float x = 0.0F;
  float y = 0.0F;
  float dx = 0.0F;
  float dy = 0.0F;
};
// `box` is the drawn box's left, top and right edge; `insets` the text insets (left, top, right,
// points) at zoom `g`; `width` the measured text width in device pixels at zoom `z`.
TextOrigin text_origin(const render::Vec4& drawn, float left, float top, float right, const float (&insets)[3],
                       float g, float s, bool wrap, std::uint8_t align, float width, float z, bool snap);

}  // namespace kivra::runtime::content
