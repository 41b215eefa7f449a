#pragma once
// The engine run over a window's layout store with text leaves measured by the text system.

#include <cstdint>

#include "kivra/runtime/layout_scene.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra_layout/engine/engine.hpp"

namespace kivra::runtime::text_layout {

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
