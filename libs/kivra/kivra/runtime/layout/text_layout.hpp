#pragma once
// The engine run over a window's layout store with text leaves measured by the text system.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivra/runtime/nodes/elision.hpp"
#include "kivra/runtime/layout/layout_scene.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra_layout/engine/engine.hpp"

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

// The horizontal scroll of single-line inputs by key, in points, kept between frames.
using SingleLineOffsets = std::unordered_map<std::string, float>;
// The scroll offset of an input's text in device pixels, following the editor's caret; a
// multi-line input forgets its entry, and one without an editor stays at its start.
float single_line_scroll(SingleLineOffsets& offsets, const std::string& key, bool single_line,
                         const edit::TextEdit* editor, const text::Layout& layout, float pixel_scale,
                         float visible_width);

// A laid-out width in device pixels, rounded up to whole pixels and back to points; the small
// allowance keeps shaping noise from adding a pixel.
float rounded_width(float device_width, float pixel_scale);
// A height in device pixels, at least one line, rounded up to whole pixels, in points.
float rounded_height(float device_height, float line_height, float pixel_scale);

// Measures one text leaf; without a text system by `measure_fixed`. A measured leaf without
// text is a programming fault.
kivra_layout::engine::MeasuredSize measure_leaf(const el::text_spec::TextSpec* spec,
                                                const kivra_layout::engine::MeasureArgs& args,
                                                text::TextSystem* text, float pixel_scale);
inline kivra_layout::engine::MeasuredSize measure_leaf(const el::text_spec::TextSpec* spec,
                                                       const kivra_layout::engine::MeasureArgs& args,
                                                       text::TextSystem& text, float pixel_scale) {
  return measure_leaf(spec, args, &text, pixel_scale);
}

// The measure of a text where no text system is configured (a window host without fonts, a
// plain test harness): 8 points a character, lines of 1.25 times the size; wrapping text breaks
// into as many lines as its width limit needs.
kivra_layout::engine::MeasuredSize measure_fixed(const el::text_spec::TextSpec& spec,
                                                 const kivra_layout::engine::MeasureArgs& args);

// Runs the engine from the root slot; answers how many leaves were measured.
std::size_t compute_layout(kivra_layout::store::LayoutStore& store, kivra_layout::store::SlotId root,
                           kivra_layout::engine::AvailableSpace width, kivra_layout::engine::AvailableSpace height,
                           const layout_pass::LayoutScene& nodes, text::TextSystem* text, float pixel_scale);

}  // namespace kivra::runtime::text_layout
