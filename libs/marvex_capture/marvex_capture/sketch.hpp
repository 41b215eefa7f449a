#pragma once
// Marks made from a capture's ink strokes and the settled form of its input log, with the
// one-line English texts an agent reads for each. Pure computation on records in memory.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marvex_capture/model.hpp"

namespace marvex_capture::sketch {

using model::InteractionEvent;
using model::Mark;
using model::NormPoint;
using model::Shape;
using model::Stroke;

// Smallest x, smallest y, largest x, largest y.
using Box = std::array<float, 4>;

// What one stroke looks like on its own.
struct Ink {
  Shape shape = Shape::mark;
  Box box{};
  std::optional<NormPoint> from, to;  // arrows only
  friend bool operator==(const Ink&, const Ink&) = default;
};

// Groups the strokes (laser trails skipped) and turns each group into a mark "m1", "m2", ….
std::vector<Mark> marks_of(std::span<const Stroke> strokes);
// One group, given as positions in `strokes`, as a mark without its id.
Mark mark_from_group(std::span<const Stroke> strokes, std::span<const std::size_t> group);
Ink classify_stroke(const Stroke& stroke);
// The normalized box of the tightest closed loop in `scaled` (points of the capture frame);
// `norm` holds the same points normalized.
std::optional<Box> find_loop(std::span<const NormPoint> scaled, std::span<const NormPoint> norm);

std::string describe_mark(const Mark& mark);
// An on-screen label as agent texts show it: kept when it already holds "“" or begins with "<",
// else put in curly quotes.
std::string quoted_label(std::string_view text);

// The events a reader cares about, in time order: scroll bursts summed, repeated hovers and
// double-logged clicks reduced to their last.
std::vector<InteractionEvent> settled_events(std::span<const InteractionEvent> events);
std::string describe_event(const InteractionEvent& event);
// "right", "down and left", … for a movement; "a little" when no part of it exceeds `minimum`.
std::string direction_words(float dx, float dy, float minimum);

// The marks a key frame shows: those with strokes whose id is the key frame's markId or whose
// frame is its file, as positions in `marks`, ordered by start.
std::vector<std::size_t> marks_on(std::span<const Mark> marks, const model::Keyframe& keyframe);

// --- Smoothing and pen outlines, in the caller's pixel units ---

using Point2 = std::array<float, 2>;
// A point with its width factor (ink) or its intensity 0..1 (laser).
struct ValuePoint {
  float x = 0, y = 0, value = 0;
  friend bool operator==(const ValuePoint&, const ValuePoint&) = default;
};
// A smoothed ink polyline whose widths follow the drawing speed.
std::vector<ValuePoint> smooth_ink_points(std::span<const Point2> points);
// A smoothed laser trail whose oldest end fades in over at most 140 units.
std::vector<ValuePoint> smooth_laser_points(std::span<const ValuePoint> points);

struct OutlineOptions {
  float size = 1;  // the stroke's diameter
  float thinning = 0.5f, smoothing = 0.5f, streamline = 0.5f;
  bool simulate_pressure = true;
  bool taper_start = false, taper_end = false;
};
// The closed outline of a pen stroke whose width follows simulated pressure; empty for a size that
// is not a positive number or for no finite points.
std::vector<Point2> freehand_outline(std::span<const Point2> points, const OutlineOptions& options);

// "summary.md": the digest an agent reads first. `agent_context` puts the per-key-frame narrative
// in place of speech and events. Every text taken from the record loses its control characters,
// so that pasting the summary into a terminal cannot run anything; the note keeps its line feeds.
std::string summary_markdown_with(const model::MarvexBundle& bundle, const std::filesystem::path& folder,
                                  bool agent_context);
// The same with the switch from the configuration current on this thread.
std::string summary_markdown(const model::MarvexBundle& bundle, const std::filesystem::path& folder);

// `text` with its C0 and C1 control characters (line breaks too, unless `keep_line_feeds`)
// replaced by a space and bytes that are not UTF-8 by U+FFFD.
std::string without_controls(std::string_view text, bool keep_line_feeds = false);
// A record's text as agent texts show it: without controls and clipped to 60 characters; empty
// stays empty.
std::string clip_text(std::string_view text);

}  // namespace marvex_capture::sketch
