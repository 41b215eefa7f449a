// The gestures of a key frame's moment drawn into its picture, and its number badge.

#include <algorithm>
#include <cmath>
#include <string>

#include "marvex_capture/render.hpp"
#include "marvex_capture/sketch.hpp"

namespace marvex_capture::render {

namespace {

constexpr Colour kInkRed = rgba(0xFF, 0x3B, 0x30);
constexpr Colour kTouchBlue = rgba(0x00, 0x88, 0xFF);
constexpr std::uint8_t kWhite = 0xFF;

constexpr Colour with_alpha(Colour c, std::uint8_t alpha) { return (c & 0x00FFFFFFu) | Colour(alpha) << 24; }
constexpr Colour white(std::uint8_t alpha) { return rgba(kWhite, kWhite, kWhite, alpha); }

// round(clamp(f, 0, 1) × 255), halves away from zero.
std::uint8_t alpha_of(float f) {
  return static_cast<std::uint8_t>(std::min(std::round(std::clamp(f, 0.0f, 1.0f) * 255), 255.0f));
}

std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }
std::uint64_t distance_ms(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

bool is_long_press(const std::optional<std::string>& label) {
  return label && (*label == "long press" || label->starts_with("long press:"));
}

struct Scales {
  float w = 0, h = 0, ui = 1, ink = 4.2f, pin = 1;
  Vec2 pixel(float x, float y) const { return {x * w, y * h}; }
};

void draw_pin(RgbaFrame& frame, const Scales& s, Vec2 at, std::uint32_t number) {
  fill_disc(frame, at, 15.5f * s.pin, white(255));
  fill_disc(frame, at, 13 * s.pin, kInkRed);
  const std::string label = std::to_string(number);
  float size = 16 * s.pin;
  const float wide = text_width(label, size);
  if (wide > 21.45f * s.pin) size = size * 21.45f * s.pin / wide;
  draw_text(frame, label, at.x - text_width(label, size) / 2, at.y - 0.58f * size, size, white(255), true);
}

void draw_laser(RgbaFrame& frame, const Scales& s, const model::Stroke& stroke, std::uint64_t now) {
  const std::uint64_t start = now > 420 ? now - 420 : 0;
  const std::uint64_t until = now > UINT64_MAX - 50 ? UINT64_MAX : now + 50;
  const auto points = stroke.timed_points();
  std::vector<sketch::ValuePoint> window;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    if (p.t > until) break;
    if (p.t < start) {
      if (i + 1 < points.size() && points[i + 1].t >= start) {
        const auto& q = points[i + 1];
        const float f = std::min(static_cast<float>(start - p.t) / static_cast<float>(q.t - p.t), 1.0f);
        const Vec2 at = s.pixel(p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f);
        window.push_back({at.x, at.y, 0});
      }
      continue;
    }
    const Vec2 at = s.pixel(p.x, p.y);
    window.push_back({at.x, at.y, std::clamp(1 - static_cast<float>(since(now, p.t)) / 420, 0.0f, 1.0f)});
  }
  if (window.empty()) return;
  const auto trail = sketch::smooth_laser_points(window);
  struct Layer {
    float r, k, e;
    Colour colour;
  };
  static constexpr Layer kLayers[] = {{7.5f, 0.08f, 1.1f, rgba(0xFF, 0x16, 0x26)},
                                      {4.2f, 0.22f, 1.2f, rgba(0xFF, 0x24, 0x30)},
                                      {2.1f, 0.78f, 1.3f, kInkRed},
                                      {0.95f, 0.92f, 1.5f, rgba(0xFF, 0xF5, 0xF5)}};
  for (const auto& layer : kLayers) {
    const auto alpha = [&](float g) { return with_alpha(layer.colour, alpha_of(layer.k * std::pow(g, layer.e))); };
    if (trail.size() == 1) {
      fill_disc(frame, {trail[0].x, trail[0].y}, layer.r, alpha(trail[0].value));
      continue;
    }
    for (std::size_t i = 0; i + 1 < trail.size(); ++i) {
      const auto& a = trail[i];
      const auto& b = trail[i + 1];
      const Colour c = alpha((a.value + b.value) / 2);
      const float r0 = layer.r * std::pow(a.value, 0.7f), r1 = layer.r * std::pow(b.value, 0.7f);
      const float d = std::hypot(b.x - a.x, b.y - a.y);
      if (d > 0.001f) {
        const float nx = -(b.y - a.y) / d, ny = (b.x - a.x) / d;
        const Vec2 quad[4] = {{a.x + r0 * nx, a.y + r0 * ny},
                              {b.x + r1 * nx, b.y + r1 * ny},
                              {b.x - r1 * nx, b.y - r1 * ny},
                              {a.x - r0 * nx, a.y - r0 * ny}};
        polygon(frame, quad, c);
      }
      fill_disc(frame, {a.x, a.y}, r0, c);
      fill_disc(frame, {b.x, b.y}, r1, c);
    }
  }
  const auto& head = trail.back();
  const float g = head.value;
  if (g > 0.2f) {
    const Vec2 at{head.x, head.y};
    fill_disc(frame, at, 9.5f, with_alpha(rgba(0xFF, 0x14, 0x24), alpha_of(std::min(0.14f * g, 1.0f))));
    fill_disc(frame, at, 5.5f, with_alpha(rgba(0xFF, 0x24, 0x30), alpha_of(std::min(0.34f * g, 1.0f))));
    fill_disc(frame, at, 3.0f, with_alpha(kInkRed, alpha_of(std::min(0.88f * g, 1.0f))));
    fill_disc(frame, at, 1.5f, white(alpha_of(std::min(g, 1.0f))));
  }
}

void draw_swipe(RgbaFrame& frame, const Scales& s, const model::event::Drag& drag) {
  std::vector<Vec2> points;
  if (drag.path.size() >= 2) {
    for (const auto& p : drag.path) points.push_back(s.pixel(p[0], p[1]));
  } else {
    points = {s.pixel(drag.x0, drag.y0), s.pixel(drag.x1, drag.y1)};
  }
  polyline(frame, points, 1.5f * s.ui, white(56));
  polyline(frame, points, 0.8f * s.ui, with_alpha(kTouchBlue, 179));
  fill_disc(frame, points.front(), 2.0f * s.ui, white(128));
  fill_disc(frame, points.front(), 1.3f * s.ui, with_alpha(kTouchBlue, 230));
  fill_disc(frame, points.back(), 2.9f * s.ui, white(128));
  fill_disc(frame, points.back(), 2.2f * s.ui, with_alpha(kTouchBlue, 230));
}

bool in_top_left(float x, float y) { return x < 0.3f && y < 0.18f; }
bool in_top_right(float x, float y) { return y < 0.18f && x > 0.7f; }

}  // namespace

void annotate_keyframe_marks_in_place(RgbaFrame& frame, const model::Keyframe& keyframe,
                                      std::span<const model::Stroke> strokes, std::span<const model::Mark> marks,
                                      std::span<const model::InteractionEvent> events) {
  frame.t = keyframe.t;
  if (frame.width == 0 || frame.height == 0) return;
  const std::uint64_t now = keyframe.t;
  Scales s;
  s.w = static_cast<float>(frame.width);
  s.h = static_cast<float>(frame.height);
  s.ui = std::clamp(std::max(std::min(s.w, s.h) / 800, std::max(s.w, s.h) / 1280), 1.0f, 2.0f);
  s.ink = std::clamp(std::min(s.w, s.h) * 0.0065f, 4.2f, 6.0f);
  s.pin = std::clamp(std::max(s.w, s.h) / 1280, 0.75f, 2.5f);
  const auto on_frame = sketch::marks_on(marks, keyframe);

  // Ink strokes: a key frame with marks shows those marks whole; one without shows the ink of its
  // moment, cut at its time.
  bool ink_top_left = false;
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    const model::Stroke& stroke = strokes[i];
    if (stroke.laser) continue;
    bool mark_stroke = false;
    if (!on_frame.empty()) {
      mark_stroke = std::any_of(on_frame.begin(), on_frame.end(), [&](std::size_t m) {
        const auto& list = marks[m].strokes;
        return std::find(list.begin(), list.end(), i) != list.end();
      });
      if (!mark_stroke) continue;
    } else if (stroke.t0 > now || since(now, stroke.t1) > 1200) {
      continue;
    }
    std::vector<sketch::Point2> points;
    for (const auto& p : stroke.timed_points()) {
      if (p.t <= now && in_top_left(p.x, p.y)) ink_top_left = true;
      if (!mark_stroke && p.t > now) continue;
      const Vec2 at = s.pixel(p.x, p.y);
      points.push_back({at.x, at.y});
    }
    if (points.empty()) continue;
    if (stroke.pin) {
      draw_pin(frame, s, {points[0][0], points[0][1]}, *stroke.pin);
      continue;
    }
    sketch::OutlineOptions options;
    options.size = s.ink * s.ui;
    const auto outline = sketch::freehand_outline(points, options);
    std::vector<Vec2> poly;
    poly.reserve(outline.size());
    for (const auto& p : outline) poly.push_back({p[0], p[1]});
    polygon(frame, poly, kInkRed);
  }

  for (const auto& stroke : strokes) {
    if (stroke.laser) draw_laser(frame, s, stroke, now);
  }

  for (const auto& e : events) {
    const auto* drag = std::get_if<model::event::Drag>(&e);
    if (drag == nullptr || drag->button != "touch" || is_long_press(drag->label)) continue;
    if (drag->t > now || since(now, drag->t1) > 900) continue;
    draw_swipe(frame, s, *drag);
  }

  // The click of the moment: the nearest click, or long press, within 600 ms.
  std::optional<std::uint64_t> best;
  std::optional<std::array<float, 2>> chosen;
  for (const auto& e : events) {
    std::uint64_t distance = 0;
    std::array<float, 2> at{};
    if (const auto* click = std::get_if<model::event::Click>(&e)) {
      distance = distance_ms(click->t, now);
      if (distance > 600) continue;
      at = {click->x, click->y};
    } else if (const auto* drag = std::get_if<model::event::Drag>(&e)) {
      if (!is_long_press(drag->label)) continue;
      const bool held = drag->t <= now && since(now, drag->t1) <= 600;
      if (!held && distance_ms(drag->t, now) > 600) continue;
      distance = distance_ms(drag->t1, now);
      at = {drag->x0, drag->y0};
    } else {
      continue;
    }
    if (!best || distance < *best) best = distance, chosen = at;
  }
  const std::optional<std::array<float, 2>> point = keyframe.cursor ? keyframe.cursor : chosen;
  const bool finite = point && std::isfinite((*point)[0]) && std::isfinite((*point)[1]);
  const auto reason = keyframe.reason;
  if (finite && (reason == model::KeyframeReason::click || (reason != model::KeyframeReason::laser && best))) {
    const Vec2 at = s.pixel((*point)[0], (*point)[1]);
    stroke_circle(frame, at, 10.1f * s.ui, 0.9f * s.ui, white(102));
    stroke_circle(frame, at, 9 * s.ui, 1.3f * s.ui, with_alpha(kTouchBlue, 204));
    fill_disc(frame, at, 2 * s.ui, white(128));
    fill_disc(frame, at, 1.3f * s.ui, with_alpha(kTouchBlue, 230));
  }

  // The badge leaves the top-left corner to what the user pointed at there, unless the top-right
  // corner is taken too.
  const bool point_left = point && in_top_left((*point)[0], (*point)[1]);
  const bool point_right = point && in_top_right((*point)[0], (*point)[1]);
  frame.badge_right = (ink_top_left || point_left) && !point_right;
}

void draw_number_badge(RgbaFrame& frame, Rect area, const model::Keyframe& keyframe, bool right, float scale) {
  if (!(area.width > 0) || !(area.height > 0)) return;
  const std::string label = std::to_string(keyframe.index);
  const float s = std::max(scale, 0.45f);
  const float f = 16 * s;
  const float tw = text_width(label, f);
  const float h = 1.5f * f;
  const float w = std::max(tw + 0.62f * f, h);
  const float m = 5 * s;
  const float b = std::max(1.4f * s, 1.0f);
  const float c = 0.3f * f;
  const float y = area.y + m;
  const bool cursor_left = keyframe.cursor && in_top_left((*keyframe.cursor)[0], (*keyframe.cursor)[1]);
  const float x = right || cursor_left ? std::max(area.x + area.width - w - m, area.x + m) : area.x + m;
  const Colour ink = rgba(0x10, 0x11, 0x14);
  fill_rounded_rect(frame, {x - b, y - b, w + 2 * b, h + 2 * b}, c + b, with_alpha(ink, 230));
  fill_rounded_rect(frame, {x, y, w, h}, c, rgba(0xFA, 0xFA, 0xFC));
  draw_text(frame, label, x + (w - tw) / 2, y + h / 2 - 0.59f * f, f, ink, true);
}

}  // namespace marvex_capture::render
