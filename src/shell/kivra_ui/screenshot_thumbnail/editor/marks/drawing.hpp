#pragma once
// How a mark becomes elements: its straight, round-ended segments (box edges, the arrow's shaft
// and head, a smoothed pen stroke) on one canvas sized to their bounding box, and a text mark as
// one bold line. The editor draws marks at its zoom and the export at zoom 1, one unit per shot
// pixel, with the same code, so that what is exported is what was shown.

#include <optional>
#include <span>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/render/color.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/marks.hpp"
#include "marvex_capture/sketch.hpp"

namespace tavrin::kivra_ui::screenshot_thumbnail::editor::marks {

// "#ff3b30", every kind's colour.
kivra::color::Color mark_colour();

// One straight line of a mark, in shot pixels until it is scaled for drawing.
struct MarkSegment {
  Point from, to;
  float width = 0;
  bool operator==(const MarkSegment&) const = default;
};

// The light kit's body text at 22 × s × zoom, bold, with a line of 1.2 × its size.
kivra::el::text_spec::TextFont mark_text_font(float s, float zoom);

// The lines of a mark at scale `s`, in shot pixels; none for a text.
std::vector<MarkSegment> segments(const ShotMark& mark, float s);
// Segments between consecutive smoothed points (in points), each as wide as the mean of its two
// ends' widths; fewer than two points give none.
std::vector<MarkSegment> pen_segments(std::span<const marvex_capture::sketch::ValuePoint> smoothed, float s);
// One canvas absolute at the segments' bounding box, grown by half the widest line and `extra`,
// drawing every segment scaled by `zoom` as a round-ended line; none for no segment.
std::optional<kivra::el::El> segments_canvas(std::span<const MarkSegment> segments, kivra::color::Color colour,
                                             float zoom, float extra);
// The element of one mark inside the shot's element (shot pixels × zoom); none when it has no line.
std::optional<kivra::el::El> mark_element(const ShotMark& mark, float zoom, float s);

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor::marks
