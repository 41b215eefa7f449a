#include "kivra_ui/screenshot_thumbnail/editor/marks/drawing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "kivra/el/shape.hpp"
#include "kivra_theme_rozodedu/kit.hpp"

namespace tavrin::kivra_ui::screenshot_thumbnail::editor::marks {

namespace {

constexpr float kLineWidth = 4.0f;   // × s: box edges and arrows
constexpr float kHeadLength = 16.0f;  // × s, at most half the arrow
constexpr float kPenWidth = 4.5f;    // × s × the smoothed point's width factor
constexpr float kEpsilon = 1.1920929e-7f;
// The arrow's head lines leave the tip half a radian either side of the shaft.
constexpr float kCos = 0.87758255f, kSin = 0.47942555f;

float pen_width(float factor, float s) { return std::clamp(factor, 0.55f, 1.15f) * kPenWidth * s; }

std::vector<MarkSegment> box_segments(const Box& box, float s) {
  const float left = std::min(box.from.x, box.to.x), right = std::max(box.from.x, box.to.x);
  const float top = std::min(box.from.y, box.to.y), bottom = std::max(box.from.y, box.to.y);
  const float w = kLineWidth * s;
  return {{{left, top}, {right, top}, w},
          {{right, top}, {right, bottom}, w},
          {{right, bottom}, {left, bottom}, w},
          {{left, bottom}, {left, top}, w}};
}

std::vector<MarkSegment> arrow_segments(const Arrow& arrow, float s) {
  const float dx = arrow.to.x - arrow.from.x, dy = arrow.to.y - arrow.from.y;
  const float length = std::max(std::hypot(dx, dy), kEpsilon);
  const float ux = dx / length, uy = dy / length;
  const float head = std::min(kHeadLength * s, 0.5f * length);
  const float w = kLineWidth * s;
  const Point plus{arrow.to.x + head * (-kCos * ux + kSin * uy), arrow.to.y + head * (-kSin * ux - kCos * uy)};
  const Point minus{arrow.to.x + head * (-kCos * ux - kSin * uy), arrow.to.y + head * (kSin * ux - kCos * uy)};
  return {{arrow.from, arrow.to, w}, {arrow.to, plus, w}, {arrow.to, minus, w}};
}

std::vector<MarkSegment> pen_mark_segments(const Pen& pen, float s) {
  if (pen.points.empty() || !(s > 0)) return {};
  // Smoothing works in points, so that a stroke looks alike whatever the display's density.
  std::vector<marvex_capture::sketch::Point2> points;
  points.reserve(pen.points.size());
  for (const Point& p : pen.points) points.push_back({p.x / s, p.y / s});
  const auto smoothed = marvex_capture::sketch::smooth_ink_points(points);
  if (smoothed.size() == 1) {
    const auto& p = smoothed.front();
    const Point at{p.x * s, p.y * s};
    return {{at, at, pen_width(p.value, s)}};
  }
  return pen_segments(smoothed, s);
}

}  // namespace

kivra::color::Color mark_colour() {
  static const kivra::color::Color colour = *kivra::color::hex("#ff3b30");
  return colour;
}

kivra::el::text_spec::TextFont mark_text_font(float s, float zoom) {
  kivra::el::text_spec::TextFont font = kivra_theme_rozodedu::kit(false).text_body;
  font.size = 22.0f * s * zoom;
  font.weight = 700;
  font.line_height = 1.2f * font.size;
  return font;
}

std::vector<MarkSegment> pen_segments(std::span<const marvex_capture::sketch::ValuePoint> smoothed, float s) {
  std::vector<MarkSegment> out;
  if (smoothed.size() < 2) return out;
  out.reserve(smoothed.size() - 1);
  for (std::size_t i = 1; i < smoothed.size(); ++i) {
    const auto& a = smoothed[i - 1];
    const auto& b = smoothed[i];
    out.push_back({{a.x * s, a.y * s}, {b.x * s, b.y * s}, 0.5f * (pen_width(a.value, s) + pen_width(b.value, s))});
  }
  return out;
}

std::vector<MarkSegment> segments(const ShotMark& mark, float s) {
  return std::visit(
      [&](const auto& m) -> std::vector<MarkSegment> {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Box>) {
          return box_segments(m, s);
        } else if constexpr (std::is_same_v<M, Arrow>) {
          return arrow_segments(m, s);
        } else if constexpr (std::is_same_v<M, Pen>) {
          return pen_mark_segments(m, s);
        } else {
          return {};
        }
      },
      mark);
}

std::optional<kivra::el::El> segments_canvas(std::span<const MarkSegment> segments, kivra::color::Color colour,
                                             float zoom, float extra) {
  if (segments.empty()) return std::nullopt;
  float widest = 0;
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const MarkSegment& seg : segments) {
    widest = std::max(widest, seg.width * zoom);
    for (const Point& p : {seg.from, seg.to}) {
      x0 = std::min(x0, p.x * zoom);
      y0 = std::min(y0, p.y * zoom);
      x1 = std::max(x1, p.x * zoom);
      y1 = std::max(y1, p.y * zoom);
    }
  }
  const float pad = widest / 2 + extra;
  const float left = x0 - pad, top = y0 - pad;
  // A shape carries one stroke width, so each segment is a canvas of its own over the same box.
  auto canvas = kivra::el::group().absolute(left, top).size(x1 - x0 + 2 * pad, y1 - y0 + 2 * pad);
  for (const MarkSegment& seg : segments) {
    kivra::shape::Shape line;
    std::array<float, 2> a{seg.from.x * zoom - left, seg.from.y * zoom - top};
    std::array<float, 2> b{seg.to.x * zoom - left, seg.to.y * zoom - top};
    // Two equal ends still draw: shifted a hundredth, the round ends make a dot.
    if (a == b) b[0] += 0.01f;
    line.points = {a, b};
    line.stroke = colour;
    line.stroke_width = seg.width * zoom;
    line.round_caps = true;
    canvas = std::move(canvas).child(kivra::el::canvas(std::make_shared<const kivra::shape::Shape>(std::move(line)))
                                         .absolute(0, 0)
                                         .size(x1 - x0 + 2 * pad, y1 - y0 + 2 * pad));
  }
  return canvas;
}

std::optional<kivra::el::El> mark_element(const ShotMark& mark, float zoom, float s) {
  if (const auto* text = std::get_if<Text>(&mark)) {
    return kivra::el::text(text->text)
        .font(mark_text_font(s, zoom))
        .color(mark_colour())
        .single_line()
        .absolute(zoom * text->at.x, zoom * text->at.y);
  }
  const auto lines = segments(mark, s);
  return segments_canvas(lines, mark_colour(), zoom, 1.0f);
}

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor::marks
