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
#include "kivra/runtime/nodes/text_box.hpp"
#include "kivra/runtime/layout/layout_scene.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra_layout/engine/engine.hpp"

namespace kivra::edit {
class TextEdit;
}

namespace kivra::runtime::text_layout {

// The horizontal scroll of single-line inputs by key, in points, kept between frames.
using SingleLineOffsets = std::unordered_map<std::string, float>;
// The scroll offset of an input's text in device pixels, following the editor's caret; a
// multi-line input forgets its entry, and one without an editor stays at its start.
float single_line_scroll(SingleLineOffsets& offsets, const std::string& key, bool single_line,
                         const edit::TextEdit* editor, const text::Layout& layout, float pixel_scale,
                         float visible_width);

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
