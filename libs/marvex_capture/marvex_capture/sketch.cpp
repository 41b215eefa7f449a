#include "marvex_capture/sketch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <variant>

#include "base/unicode_text.hpp"

namespace marvex_capture::sketch {
namespace {

namespace event = model::event;

constexpr float kPi = 3.14159265358979f;
constexpr std::uint64_t kJoinGapMs = 1200;
constexpr std::size_t kMostStrokesPerGroup = 6;

float length(NormPoint a, NormPoint b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }

// Distance of `p` from the line through `a` and `b` (from `a` when they coincide).
float line_distance(NormPoint p, NormPoint a, NormPoint b) {
  const float len = length(a, b);
  if (len == 0) return length(p, a);
  return std::fabs((b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])) / len;
}

// Ramanujan's ellipse perimeter for a box of width w and height h.
float ellipse_perimeter(float w, float h) {
  return kPi / 2 * (3 * (w + h) - std::sqrt((3 * w + h) * (w + 3 * h)));
}

Box bounds(std::span<const NormPoint> points) {
  if (points.empty()) return {};
  Box b{points[0][0], points[0][1], points[0][0], points[0][1]};
  for (const NormPoint& p : points) {
    b = {std::min(b[0], p[0]), std::min(b[1], p[1]), std::max(b[2], p[0]), std::max(b[3], p[1])};
  }
  return b;
}

Box united(const Box& a, const Box& b) {
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
}

std::vector<NormPoint> scaled(std::span<const NormPoint> norm, const Stroke& s) {
  std::vector<NormPoint> out;
  out.reserve(norm.size());
  const auto fw = static_cast<float>(s.fw), fh = static_cast<float>(s.fh);
  for (const NormPoint& p : norm) out.push_back({p[0] * fw, p[1] * fh});
  return out;
}

// The single-stroke arrow test: the normalized tip when `p` is a shaft ending in one or two barbs.
std::optional<std::size_t> arrow_tip(std::span<const NormPoint> p, float big) {
  const std::size_t n = p.size();
  std::size_t tip = 0;
  float dt = 0;
  bool stopped = false;
  for (std::size_t k = 0; k < n; ++k) {
    const float d = length(p[k], p[0]);
    if (d >= dt) {
      tip = k;
      dt = d;
    } else if (dt >= 0.5f * big && d < 0.85f * dt) {
      stopped = true;
      break;
    }
  }
  if (!stopped) return std::nullopt;
  for (std::size_t k = 0; k < tip; ++k) {
    if (line_distance(p[k], p[0], p[tip]) > 0.1f * dt) return std::nullopt;
  }

  // The direction of the shaft's last stretch, from the point at 70% of its length.
  float to_tip = 0;
  for (std::size_t k = 0; k < tip; ++k) to_tip += length(p[k], p[k + 1]);
  std::size_t m = 0;
  float run = 0;
  for (std::size_t i = 0; i < tip; ++i) {
    run += length(p[i], p[i + 1]);
    if (run >= 0.7f * to_tip) {
      m = i;
      break;
    }
  }
  const NormPoint t = p[tip];
  const float ulen = length(p[m], t);
  if (ulen < 1) return std::nullopt;
  const NormPoint u{(t[0] - p[m][0]) / ulen, (t[1] - p[m][1]) / ulen};
  const float tol = 0.15f * dt;

  // Cut the part after the tip into excursions away from the tip and back.
  struct Excursion {
    std::size_t start, far;
  };
  std::vector<Excursion> excursions;
  bool outward = true;
  std::size_t start = tip, far = tip;
  for (std::size_t k = tip + 1; k < n; ++k) {
    if (u[0] * (p[k][0] - t[0]) + u[1] * (p[k][1] - t[1]) > tol) return std::nullopt;
    const float d = length(p[k], t);
    if (outward) {
      if (d >= length(p[far], t)) {
        far = k;
      } else if (d < length(p[far], t) - tol) {
        excursions.push_back({start, far});
        outward = false;
        start = k;
      }
    } else if (d <= length(p[start], t)) {
      start = k;
    } else if (d > length(p[start], t) + tol) {
      outward = true;
      far = k;
    }
  }
  if (outward && length(p[far], t) >= tol) excursions.push_back({start, far});

  std::vector<float> cosines;
  for (const Excursion& e : excursions) {
    const NormPoint a = p[e.start], b = p[e.far];
    const float ab = length(a, b);
    for (std::size_t k = std::min(e.start, e.far); k <= std::max(e.start, e.far); ++k) {
      if (line_distance(p[k], a, b) > 0.15f * ab) return std::nullopt;
    }
    const float bt = length(b, t);
    if (bt > 0.9f * dt || bt == 0) return std::nullopt;
    const float c = -(u[0] * (b[0] - t[0]) + u[1] * (b[1] - t[1])) / bt;
    if (c < 0.25881907f) return std::nullopt;
    cosines.push_back(c);
  }
  if (cosines.size() == 2) {
    if (std::max(cosines[0], cosines[1]) > 0.9961947f) return std::nullopt;
  } else if (cosines.size() == 1) {
    if (length(p[excursions[0].far], t) > 0.6f * dt || cosines[0] > 0.9659258f) return std::nullopt;
  } else {
    return std::nullopt;
  }

  // Barbs spread to both sides of the shaft.
  float pos = 0, neg = 0;
  for (std::size_t k = tip; k < n; ++k) {
    const float s = u[0] * (p[k][1] - t[1]) - u[1] * (p[k][0] - t[0]);
    pos = std::max(pos, s);
    neg = std::max(neg, -s);
  }
  if (!(std::min(pos, neg) > 0.3f * std::max(pos, neg))) return std::nullopt;
  return tip;
}

std::string two(float v) { return fmt::format("{:.2f}", v); }
std::string point_text(float x, float y) { return fmt::format("x {:.2f}, y {:.2f}", x, y); }

bool same(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }
bool filled(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace

std::optional<Box> find_loop(std::span<const NormPoint> p, std::span<const NormPoint> norm) {
  const std::size_t n = p.size();
  if (n < 3) return std::nullopt;
  // Prefix sums make each pair's path length and enclosed area a constant-time look-up.
  std::vector<double> run(n, 0.0), cross(n, 0.0);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    run[k + 1] = run[k] + std::hypot(double(p[k + 1][0]) - p[k][0], double(p[k + 1][1]) - p[k][1]);
    cross[k + 1] = cross[k] + double(p[k][0]) * p[k + 1][1] - double(p[k + 1][0]) * p[k][1];
  }
  const double total = run[n - 1];
  const std::size_t step = (n + 511) / 512;
  std::vector<std::size_t> samples;
  for (std::size_t i = 0; i < n; i += step) samples.push_back(i);
  if (samples.back() != n - 1) samples.push_back(n - 1);

  std::optional<std::array<std::size_t, 2>> best;
  float best_ratio = 0;
  for (std::size_t a = 0; a < samples.size(); ++a) {
    const std::size_t i = samples[a];
    Box box{p[i][0], p[i][1], p[i][0], p[i][1]};
    for (std::size_t b = a + 1; b < samples.size(); ++b) {
      const std::size_t j = samples[b];
      box = united(box, {p[j][0], p[j][1], p[j][0], p[j][1]});
      const auto arc = static_cast<float>(run[j] - run[i]);
      if (arc < 0.6f * static_cast<float>(total)) continue;
      const float w = box[2] - box[0], h = box[3] - box[1];
      const float big = std::max(w, h), small = std::min(w, h);
      const float gap = length(p[i], p[j]);
      const float ratio = gap / big;
      if (best && !(ratio < best_ratio)) continue;
      const double closing = double(p[j][0]) * p[i][1] - double(p[i][0]) * p[j][1];
      const auto area = static_cast<float>(std::fabs(cross[j] - cross[i] + closing) / 2);
      const bool shaped = small > 0.42f * big || (small > 0.2f * big && gap < 0.6f * small);
      if (arc <= 1.5f * ellipse_perimeter(w, h) && gap < 0.15f * big && small >= 18 && arc > 2 * big &&
          area > 0.32f * w * h && shaped) {
        best = std::array<std::size_t, 2>{i, j};
        best_ratio = ratio;
      }
    }
  }
  if (!best) return std::nullopt;
  return bounds(norm.subspan((*best)[0], (*best)[1] - (*best)[0] + 1));
}

Ink classify_stroke(const Stroke& stroke) {
  const std::vector<NormPoint> norm = stroke.normalized_points();
  const std::size_t n = norm.size();
  if (n == 0) return {stroke.pin ? Shape::pin : Shape::tap, {}, {}, {}};
  const Box nbox = bounds(norm);
  if (stroke.pin) return {Shape::pin, nbox, {}, {}};

  const std::vector<NormPoint> p = scaled(norm, stroke);
  const Box sbox = bounds(p);
  const float w = sbox[2] - sbox[0], h = sbox[3] - sbox[1];
  const float big = std::max(w, h), small = std::min(w, h);
  float path = 0, twice_area = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const NormPoint& a = p[k];
    const NormPoint& b = p[(k + 1) % n];
    if (k + 1 < n) path += length(a, b);
    twice_area += a[0] * b[1] - b[0] * a[1];
  }
  const float area = std::fabs(twice_area) / 2;
  const float ends = length(p[n - 1], p[0]);

  if (std::hypot(w, h) < 14) return {Shape::tap, nbox, {}, {}};

  if (ends < 0.35f * big && small >= 18 && path > 2 * big && area > 0.32f * w * h) {
    const float pe = ellipse_perimeter(w, h);
    const bool round = small > 0.42f * big || (small > 0.2f * big && ends < 0.6f * small && path <= 3.5f * pe);
    if (round) {
      Ink ink{Shape::circle, nbox, {}, {}};
      if (path <= 1.5f * pe) {
        if (auto loop = find_loop(p, norm)) ink.box = *loop;
      }
      return ink;
    }
  }
  if (ends > 0.88f * path) return {w > 2.5f * h ? Shape::underline : Shape::line, nbox, {}, {}};
  if (auto loop = find_loop(p, norm)) return {Shape::circle, *loop, {}, {}};
  if (auto tip = arrow_tip(p, big)) return {Shape::arrow, nbox, norm[0], norm[*tip]};
  return {Shape::mark, nbox, {}, {}};
}

Mark mark_from_group(std::span<const Stroke> strokes, std::span<const std::size_t> group) {
  Mark mark;
  mark.shape = Shape::mark;
  if (group.empty()) return mark;
  const Stroke& first = strokes[group[0]];
  mark.t0 = first.t0;
  mark.pin = first.pin;

  struct Item {
    const Stroke* stroke;
    Ink ink;
    Box box;
    std::vector<NormPoint> points;
    float extent;
  };
  std::vector<Item> items;
  std::optional<Box> all;
  for (const std::size_t at : group) {
    const Stroke& s = strokes[at];
    mark.strokes.push_back(at);
    mark.t1 = std::max(mark.t1, s.t1);
    if (!mark.on && s.on) mark.on = s.on;
    std::vector<NormPoint> points = s.normalized_points();
    const Box box = bounds(points);
    if (!points.empty()) all = all ? united(*all, box) : box;
    const float extent = (box[2] - box[0]) * static_cast<float>(s.fw) + (box[3] - box[1]) * static_cast<float>(s.fh);
    items.push_back({&s, {}, box, std::move(points), extent});
  }
  mark.box_norm = all.value_or(Box{});

  if (first.pin) {
    mark.shape = Shape::pin;
    const std::vector<NormPoint> points = first.normalized_points();
    mark.box_norm = points.empty() ? Box{} : Box{points[0][0], points[0][1], points[0][0], points[0][1]};
  } else {
    for (Item& item : items) item.ink = classify_stroke(*item.stroke);
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return std::strong_order(a.extent, b.extent) > 0; });
    const Item& largest = items[0];
    const auto all_are = [&](Shape shape) {
      return std::all_of(items.begin(), items.end(), [&](const Item& i) { return i.ink.shape == shape; });
    };
    bool arrow = false;
    if ((items.size() == 2 || items.size() == 3) && !largest.points.empty() &&
        (largest.ink.shape == Shape::line || largest.ink.shape == Shape::underline)) {
      const float fw = static_cast<float>(largest.stroke->fw), fh = static_cast<float>(largest.stroke->fh);
      const NormPoint a = largest.points.front(), b = largest.points.back();
      const auto scaled_distance = [&](NormPoint x, NormPoint y) {
        return std::hypot((x[0] - y[0]) * fw, (x[1] - y[1]) * fh);
      };
      const float thr = 0.35f * scaled_distance(a, b);
      const auto all_near = [&](NormPoint end) {
        return std::all_of(items.begin() + 1, items.end(), [&](const Item& i) {
          const NormPoint centre{(i.box[0] + i.box[2]) / 2, (i.box[1] + i.box[3]) / 2};
          return scaled_distance(centre, end) < thr;
        });
      };
      if (all_near(b)) {
        arrow = true;
        mark.from = a;
        mark.to = b;
      } else if (all_near(a)) {
        arrow = true;
        mark.from = b;
        mark.to = a;
      }
      if (arrow) mark.shape = Shape::arrow;
    }
    if (!arrow) {
      if (all_are(Shape::circle)) {
        mark.shape = Shape::circle;
        mark.box_norm = items[0].ink.box;
        for (const Item& i : items) mark.box_norm = united(mark.box_norm, i.ink.box);
      } else if (all_are(Shape::underline)) {
        mark.shape = Shape::underline;
      } else if (all_are(Shape::tap)) {
        mark.shape = Shape::tap;
      } else if (all_are(Shape::line)) {
        if (items.size() == 1 && !largest.points.empty()) {
          mark.shape = Shape::line;
          mark.from = largest.points.front();
          mark.to = largest.points.back();
        }
      } else if (all_are(Shape::arrow)) {
        if (items.size() == 1) {
          mark.shape = Shape::arrow;
          mark.from = largest.ink.from;
          mark.to = largest.ink.to;
        }
      } else if (largest.ink.shape == Shape::circle) {
        mark.shape = Shape::circle;
        mark.box_norm = largest.ink.box;
      }
    }
  }
  mark.description = describe_mark(mark);
  return mark;
}

std::vector<Mark> marks_of(std::span<const Stroke> strokes) {
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    const Stroke& s = strokes[i];
    if (s.laser) continue;
    bool joins = false;
    if (!groups.empty() && groups.back().size() < kMostStrokesPerGroup) {
      const Stroke& last = strokes[groups.back().back()];
      const std::uint64_t gap = s.t0 > last.t1 ? s.t0 - last.t1 : 0;
      joins = !last.pin && !s.pin && gap <= kJoinGapMs;
    }
    if (joins) {
      groups.back().push_back(i);
    } else {
      groups.push_back({i});
    }
  }
  std::vector<Mark> marks;
  marks.reserve(groups.size());
  for (const auto& group : groups) {
    marks.push_back(mark_from_group(strokes, group));
    marks.back().id = fmt::format("m{}", marks.size());
  }
  return marks;
}

std::string quoted_label(std::string_view text) {
  if (text.find("“") != std::string_view::npos || text.starts_with('<')) return std::string(text);
  return fmt::format("“{}”", text);
}

std::string describe_mark(const Mark& mark) {
  const Box& b = mark.box_norm;
  const std::string region = fmt::format("x {}–{}, y {}–{}", two(b[0]), two(b[2]), two(b[1]), two(b[3]));
  const std::string count = mark.strokes.size() > 1 ? fmt::format(" ({} strokes)", mark.strokes.size()) : "";
  const NormPoint from = mark.from.value_or(NormPoint{b[0], b[1]});
  const NormPoint to = mark.to.value_or(NormPoint{b[2], b[3]});
  std::string text;
  switch (mark.shape) {
    case Shape::circle: text = fmt::format("circled region {}{}", region, count); break;
    case Shape::underline:
      text = fmt::format("underlined x {}–{} at y {}{}", two(b[0]), two(b[2]), two((b[1] + b[3]) / 2), count);
      break;
    case Shape::line:
      text = fmt::format("drew a line from {} to {}", point_text(from[0], from[1]), point_text(to[0], to[1]));
      break;
    case Shape::arrow:
      text = fmt::format("drew an arrow from {} pointing to {}", point_text(from[0], from[1]),
                         point_text(to[0], to[1]));
      break;
    case Shape::tap: text = fmt::format("tapped {}{}", point_text((b[0] + b[2]) / 2, (b[1] + b[3]) / 2), count); break;
    case Shape::pin: text = fmt::format("pin {} at {}", mark.pin.value_or(1), point_text(b[0], b[1])); break;
    case Shape::mark: text = fmt::format("marked region {}{}", region, count); break;
    case Shape::flag: text = "flagged this moment"; break;
  }
  if (mark.on) text += " over " + quoted_label(*mark.on);
  return text;
}

std::vector<InteractionEvent> settled_events(std::span<const InteractionEvent> events) {
  std::vector<InteractionEvent> sorted(events.begin(), events.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const InteractionEvent& a, const InteractionEvent& b) { return a.timestamp_ms() < b.timestamp_ms(); });
  std::vector<InteractionEvent> out;
  out.reserve(sorted.size());
  for (InteractionEvent& e : sorted) {
    const std::uint64_t te = e.timestamp_ms();
    for (std::size_t k = out.size(); k-- > 0;) {
      const InteractionEvent& c = out[k];
      const std::uint64_t tc = c.timestamp_ms();
      const std::uint64_t apart = te > tc ? te - tc : 0;
      bool matches = false;
      if (const auto* p = std::get_if<event::Point>(&e), *q = std::get_if<event::Point>(&c); p && q) {
        matches = same(p->label, q->label) && apart < 1000;
      } else if (auto* s = std::get_if<event::Scroll>(&e); s && std::holds_alternative<event::Scroll>(c)) {
        const auto& r = std::get<event::Scroll>(c);
        matches = same(s->label, r.label) && apart < 1500;
        if (matches) {
          s->dx += r.dx;
          s->dy += r.dy;
        }
      } else if (const auto* a = std::get_if<event::Click>(&e), *b = std::get_if<event::Click>(&c); a && b) {
        matches = same(a->button, b->button) && same(a->label, b->label) && apart <= 650 &&
                  std::hypot(a->x - b->x, a->y - b->y) <= 0.03f;
      }
      if (matches) {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(k));
        break;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::string direction_words(float dx, float dy, float minimum) {
  const char* across = std::fabs(dx) > minimum ? (dx > 0 ? "right" : "left") : nullptr;
  const char* along = std::fabs(dy) > minimum ? (dy > 0 ? "down" : "up") : nullptr;
  if (std::fabs(dx) > 2 * std::fabs(dy)) along = nullptr;
  if (std::fabs(dy) > 2 * std::fabs(dx)) across = nullptr;
  if (along && across) return fmt::format("{} and {}", along, across);
  if (along) return along;
  if (across) return across;
  return "a little";
}

std::string describe_event(const InteractionEvent& e) {
  struct Describe {
    std::string operator()(const event::Click& c) const {
      const char* verb = c.button == "touch" ? "tapped" : "clicked";
      const std::string role = filled(c.role) ? " " + *c.role : "";
      if (filled(c.label)) return fmt::format("{}{} {} ({})", verb, role, quoted_label(*c.label), point_text(c.x, c.y));
      return fmt::format("{}{} ({})", verb, role, point_text(c.x, c.y));
    }
    std::string operator()(const event::Drag& d) const {
      constexpr std::string_view kLongPress = "long press:";
      if (d.label == "long press") return fmt::format("long-pressed ({})", point_text(d.x0, d.y0));
      if (d.label && d.label->starts_with(kLongPress)) {
        const std::string_view rest = base::unicode::trim(std::string_view(*d.label).substr(kLongPress.size()));
        if (!rest.empty()) return fmt::format("long-pressed “{}” ({})", rest, point_text(d.x0, d.y0));
      }
      const char* verb = d.button == "touch" ? "swiped" : "dragged";
      const std::string lab = filled(d.label) ? " " + quoted_label(*d.label) : "";
      return fmt::format("{}{} {} ({} → {})", verb, lab, direction_words(d.x1 - d.x0, d.y1 - d.y0, 0.04f),
                         point_text(d.x0, d.y0), point_text(d.x1, d.y1));
    }
    std::string operator()(const event::Scroll& s) const {
      if (filled(s.label)) return fmt::format("scrolled “{}” {}", *s.label, direction_words(s.dx, s.dy, 0));
      return "scrolled " + direction_words(s.dx, s.dy, 0);
    }
    std::string operator()(const event::Point& p) const {
      if (filled(p.label)) return fmt::format("pointed at “{}” ({})", *p.label, point_text(p.x, p.y));
      return fmt::format("pointed at ({})", point_text(p.x, p.y));
    }
    std::string operator()(const event::Key& k) const { return "pressed " + k.shortcut; }
    std::string operator()(const event::AppChange& a) const {
      if (a.window_title) return fmt::format("switched to {} — “{}”", a.app, *a.window_title);
      return "switched to " + a.app;
    }
    std::string operator()(const event::AppEvent& a) const { return "app: " + a.label; }
  };
  return std::visit(Describe{}, static_cast<const InteractionEvent::variant&>(e));
}

}  // namespace marvex_capture::sketch

namespace marvex_capture::sketch {

std::vector<std::size_t> marks_on(std::span<const Mark> marks, const model::Keyframe& keyframe) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const Mark& m = marks[i];
    if (m.strokes.empty()) continue;
    if ((keyframe.mark_id && m.id == *keyframe.mark_id) || (m.frame && !m.frame->empty() && *m.frame == keyframe.file)) {
      out.push_back(i);
    }
  }
  std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return marks[a].t0 < marks[b].t0; });
  return out;
}

}  // namespace marvex_capture::sketch
