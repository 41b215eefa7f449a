#include "kivra_ui/explainer/diagram.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <span>

#include "kivra_kit/kit.hpp"
#include "kivra/runtime/rebuild/cx.hpp"
#include "kivra_ui/first_run/parts.hpp"

namespace tavrin::kivra_ui::explainer {

namespace {

namespace el = kivra::el;
using el::El;
using kivra::color::Color;
using kivra::shape::Shape;
using Point = std::array<float, 2>;

struct Span {
  double start = 0;
  double end = 0;
};

// One mode's script inside a loop of `kLoopMs`.
struct Script {
  std::vector<Span> presses;
  std::optional<Span> held;
  Span listening;
  std::optional<Span> hands_free;
};

const Script& script(TriggerMode mode) {
  static const std::array<Script, 4> scripts{
      Script{{{80, 980}, {1300, 1420}, {1520, 1640}, {2560, 2680}}, Span{80, 980}, {1300, 1640}, Span{1640, 2560}},
      Script{{{400, 2400}}, std::nullopt, {400, 2400}, std::nullopt},
      Script{{{400, 540}, {2400, 2540}}, std::nullopt, {400, 540}, Span{540, 2400}},
      Script{{{300, 420}, {520, 640}, {2400, 2540}}, std::nullopt, {640, 640}, Span{640, 2400}},
  };
  return scripts[std::min<std::size_t>(static_cast<std::size_t>(mode), 3)];
}

constexpr float kThick = 6;

// A filled round-capped line from `p` to `q` (one of the two axes) of thickness `thick`.
Shape capsule(Point p, Point q, float thick, Color colour) {
  const float r = thick / 2;
  const float dx = q[0] - p[0];
  const float dy = q[1] - p[1];
  const float length = std::hypot(dx, dy);
  const float ux = length > 0 ? dx / length : 1;
  const float uy = length > 0 ? dy / length : 0;
  Shape s;
  constexpr int kSteps = 8;
  // Half a circle around each end, the far end first, turning the same way.
  for (const auto& [centre, from] : {std::pair(q, -std::numbers::pi_v<float> / 2), std::pair(p, std::numbers::pi_v<float> / 2)}) {
    for (int i = 0; i <= kSteps; ++i) {
      const float t = from + std::numbers::pi_v<float> * static_cast<float>(i) / kSteps;
      const float along = std::cos(t);
      const float across = std::sin(t);
      s.points.push_back({centre[0] + r * (along * ux - across * uy), centre[1] + r * (along * uy + across * ux)});
    }
  }
  s.closed = true;
  s.fill = colour;
  return s;
}

Shape polygon(std::vector<Point> points, Color colour) {
  Shape s;
  s.points = std::move(points);
  s.closed = true;
  s.fill = colour;
  return s;
}

// The part of a convex polygon between two vertical lines.
std::vector<Point> clip_band(std::vector<Point> points, float lo, float hi) {
  const auto clip = [](const std::vector<Point>& in, float edge, bool keep_right) {
    std::vector<Point> out;
    const auto inside = [&](const Point& p) { return keep_right ? p[0] >= edge : p[0] <= edge; };
    for (std::size_t i = 0; i < in.size(); ++i) {
      const Point& cur = in[i];
      const Point& prev = in[(i + in.size() - 1) % in.size()];
      if (inside(cur) != inside(prev)) {
        const float t = (edge - prev[0]) / (cur[0] - prev[0]);
        out.push_back({edge, prev[1] + t * (cur[1] - prev[1])});
      }
      if (inside(cur)) out.push_back(cur);
    }
    return out;
  };
  return clip(clip(points, lo, true), hi, false);
}

struct Width {
  float operator()(const kivra::runtime::layout_read::Box& box) const { return box.width(); }
};

}  // namespace

std::optional<float> laid_out_width(const std::string& key) {
  auto* cx = kivra::runtime::cx::current();
  return cx ? cx->read_layout_with(key, Width{}) : std::nullopt;
}

namespace {

El canvas_of(Shape shape, float width) {
  return el::canvas(std::make_shared<const Shape>(std::move(shape))).absolute(0, 0).size(width, 25);
}

}  // namespace

std::vector<Bar> tape_bars(TriggerMode mode, double now, float width) {
  std::vector<Bar> bars;
  if (width <= 5) return bars;
  const double origin = width - 5.0;
  const auto& s = script(mode);
  const auto first = static_cast<long>(std::max(0.0, std::floor((now - kTravelMs) / kLoopMs)));
  const auto last = static_cast<long>(std::floor(now / kLoopMs));
  for (long k = first; k <= last; ++k) {
    const double base = static_cast<double>(k) * kLoopMs;
    const double local = now - base;
    const auto x = [&](double t) { return static_cast<float>(origin - origin * (local - t) / kTravelMs); };
    const auto add = [&](Span span, float rail, std::uint8_t colour, bool round_start, bool round_end, float least) {
      if (!(local > span.start)) return;
      const float a = x(span.start);
      float b = std::max(x(std::min(span.end, local)), a);
      b = std::max(b, a + least);
      b = std::min(b, static_cast<float>(origin));
      if (b <= 0 || b <= a) return;
      bars.push_back({a, b, rail, colour, round_start, round_end});
    };
    for (const auto& press : s.presses) add(press, kPressRail, 0, true, true, 7);
    if (s.held) add(*s.held, kListenRail, 1, true, true, 0);
    add(s.listening, kListenRail, 1, true, !s.hands_free, 0);
    if (s.hands_free) add(*s.hands_free, kListenRail, 2, s.listening.end == s.listening.start, true, 0);
  }
  return bars;
}

bool key_pressed(TriggerMode mode, double now, std::size_t key, std::size_t keys) {
  const double f = keys < 3 ? 1.0 : static_cast<double>(keys - 1);
  const double t = std::fmod(std::max(now, 0.0), kLoopMs);
  const double c = static_cast<double>(key);
  return std::ranges::any_of(script(mode).presses, [&](const Span& p) {
    return t >= p.start + c * std::min(60 / f, 30.0) && t < p.end + c * std::min(30 / f, 15.0);
  });
}

void press_bar(std::vector<Shape>& canvas, Color colour, bool round_start, bool round_end, float a, float b, float rail) {
  const float d = b - a;
  if (!(d > 0)) return;
  const float cap = std::min(d / 2, 3.0F);
  if (d >= kThick) {
    const float from = a + cap;
    const float to = std::max(b - cap, from + 0.01F);
    canvas.push_back(capsule({from, rail}, {to, rail}, kThick, colour));
  } else {
    const float half = std::max(3 - d / 2, 0.01F);
    const float centre = a + d / 2;
    canvas.push_back(capsule({centre, rail - half}, {centre, rail + half}, d, colour));
  }
  const float top = rail - 3;
  const float bottom = rail + 3;
  if (!round_start) canvas.push_back(polygon({{a, top}, {a + cap, top}, {a + cap, bottom}, {a, bottom}}, colour));
  if (!round_end) canvas.push_back(polygon({{b - cap, top}, {b, top}, {b, bottom}, {b - cap, bottom}}, colour));
}

void stripes(std::vector<Shape>& canvas, Color colour, float a, float b) {
  const float lo = std::max(a, 0.0F);
  const float hi = b - 3;
  if (!(hi > lo)) return;
  for (auto j = static_cast<long>(std::floor((lo - a) / 7));; ++j) {
    const float x = a - 6 + 7 * static_cast<float>(j);
    if (!(x < hi)) break;
    auto clipped = clip_band({{x, 21}, {x + 3.5F, 21}, {x + 9.5F, 15}, {x + 6, 15}}, lo, hi);
    if (clipped.size() >= 3) canvas.push_back(polygon(std::move(clipped), colour));
  }
}

El keys_strip(const ViewContext& context, const std::vector<std::string>& labels, TriggerMode mode, double now) {
  const auto& kit = context.theme;
  const float line = std::max(context.hairline, 0.5F);
  El strip = el::group()
                 .key("keys")
                 .row()
                 .items_center()
                 .padding(3)
                 .gap(3)
                 .radius(8.5F)
                 .gradient(kit.bg_base, kit.background_base)
                 .border(kit.dark ? kit.light(0.07F) : kit.dark_a(0.07F), line)
                 .box_shadow(el::Shadow{0, 1, 2.5F, 0, kit.alpha(kivra::color::Color{0, 0, 0, 1}, kit.dark ? 0.6F : 0.14F)});
  for (std::size_t i = 0; i < labels.size(); ++i) {
    El cap = first_run::keycap(context, labels[i], i);
    if (key_pressed(mode, now, i, labels.size())) cap = std::move(cap).bg(kit.alpha(kit.text_accent, 0.22F));
    strip = std::move(strip).child(std::move(cap));
  }
  return strip;
}

El diagram(const ViewContext& context, const DiagramInput& input) {
  const auto& kit = context.theme;
  const float width = laid_out_width(input.option_key + "/visual/lanes").value_or(input.lanes_estimate);
  const Color press = kit.text_muted;
  const Color listening = kit.text_accent;
  const Color hands_free = kit.alpha(kit.text_accent, 0.35F);
  El tracks = el::group().key("tracks").absolute(0, 0).w_full().h_full();
  El marks = el::group().key("marks").absolute(0, 0).w_full().h_full();
  El pen = el::group().key("pen").absolute(0, 0).w_full().h_full();
  if (width > 5) {
    std::vector<Shape> rails;
    const Color rail = kit.alpha(kit.text_base, 0.08F);
    press_bar(rails, rail, true, true, 0, width, kPressRail);
    press_bar(rails, rail, true, true, 0, width, kListenRail);
    for (auto& s : rails) tracks = std::move(tracks).child(canvas_of(std::move(s), width));
    std::vector<Shape> drawn;
    for (const auto& bar : tape_bars(input.mode, input.now, width)) {
      const Color colour = bar.colour == 0 ? press : bar.colour == 1 ? listening : hands_free;
      press_bar(drawn, colour, bar.round_start, bar.round_end, bar.a, bar.b, bar.rail);
      if (bar.colour == 2) stripes(drawn, listening, bar.a, bar.b);
    }
    for (auto& s : drawn) marks = std::move(marks).child(canvas_of(std::move(s), width));
    pen = std::move(pen).child(canvas_of(capsule({width - 5, 0.75F}, {width - 5, 24.25F}, 1.5F, kit.text_base), width));
  }
  El tape = el::group().key("tape").absolute(0, 0).w_full().h_full().clip_fade(input.fade, 0, 0, 0).child(std::move(marks));
  El lanes = el::group()
                 .key("lanes")
                 .grow(1)
                 .shrink()
                 .h(25)
                 .child(std::move(tracks))
                 .child(std::move(tape))
                 .child(std::move(pen));
  return el::group()
      .key("visual")
      .grow(1)
      .shrink()
      .min_w(0)
      .row()
      .items_center()
      .h(34)
      .gap(10)
      .child(keys_strip(context, input.labels, input.mode, input.now))
      .child(std::move(lanes));
}

}  // namespace tavrin::kivra_ui::explainer
