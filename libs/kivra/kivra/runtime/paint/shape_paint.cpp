#include "kivra/runtime/paint/shape_paint.hpp"

#include <algorithm>
#include <cmath>

#include "kivra/runtime/paint/primitives.hpp"

namespace kivra::runtime::shape_paint {

namespace {

using Point = std::array<float, 2>;

constexpr float kInvisibleAlpha = 0.0005F;

render::Vec4 shape_colour(const color::Color& c, bool srgb, float opacity) {
  return blend::premul({c.r, c.g, c.b, c.a}, srgb, opacity);
}

float cross_of(const Point& o, const Point& a, const Point& b) {
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

bool inside_triangle(const Point& p, const Point& a, const Point& b, const Point& c) {
  const float d1 = cross_of(a, b, p);
  const float d2 = cross_of(b, c, p);
  const float d3 = cross_of(c, a, p);
  const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
  const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
  return !(negative && positive);
}

float segment_length(const Point& a, const Point& b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }

}  // namespace

std::vector<Triangle> triangulate(const std::vector<Point>& polygon) {
  std::vector<Triangle> out;
  const std::size_t n = polygon.size();
  if (n < 3) return out;
  float area = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point& p = polygon[i];
    const Point& q = polygon[(i + 1) % n];
    area += p[0] * q[1] - q[0] * p[1];
  }
  const float orientation = area < 0 ? -1.0F : 1.0F;
  // Ear clipping over the remaining corners; `outline_after[i]` says whether the edge from corner i to
  // its successor is still an edge of the original outline.
  std::vector<std::size_t> left(n);
  std::vector<bool> outline_after(n, true);
  for (std::size_t i = 0; i < n; ++i) left[i] = i;
  std::size_t guard = 0;
  while (left.size() > 3 && guard < n * n) {
    ++guard;
    bool clipped = false;
    for (std::size_t k = 0; k < left.size(); ++k) {
      const std::size_t ia = left[(k + left.size() - 1) % left.size()];
      const std::size_t ib = left[k];
      const std::size_t ic = left[(k + 1) % left.size()];
      const Point& a = polygon[ia];
      const Point& b = polygon[ib];
      const Point& c = polygon[ic];
      if (cross_of(a, b, c) * orientation <= 0) continue;
      bool contains = false;
      for (const std::size_t other : left) {
        if (other == ia || other == ib || other == ic) continue;
        if (inside_triangle(polygon[other], a, b, c)) {
          contains = true;
          break;
        }
      }
      if (contains) continue;
      std::uint32_t mask = 0;
      if (outline_after[ia]) mask |= 1U;
      if (outline_after[ib]) mask |= 2U;
      out.push_back(Triangle{a, b, c, mask});
      // The cut from a to c is inside the polygon.
      outline_after[ia] = false;
      left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
      clipped = true;
      break;
    }
    if (!clipped) return {};  // a polygon the clipping cannot split
  }
  if (left.size() == 3) {
    std::uint32_t mask = 0;
    if (outline_after[left[0]]) mask |= 1U;
    if (outline_after[left[1]]) mask |= 2U;
    if (outline_after[left[2]]) mask |= 4U;
    out.push_back(Triangle{polygon[left[0]], polygon[left[1]], polygon[left[2]], mask});
  }
  return out;
}

void push_shape(std::vector<render::Instance>& out, const shape::Shape& shape, render::Vec4 origin_scale, bool srgb,
                const render::Vec4& clip, const render::Vec4& fade, float stroke_scale, float opacity) {
  const auto at = [&](const Point& p) -> Point {
    return {p[0] * origin_scale[2] + origin_scale[0], p[1] * origin_scale[3] + origin_scale[1]};
  };
  const auto finish = [&](render::Instance& record) {
    record.clip = clip;
    record.fade = render::pack_fade(fade, clip, clip);
    out.push_back(record);
  };
  if (shape.fill) {
    const render::Vec4 colour = shape_colour(*shape.fill, srgb, opacity);
    if (colour[3] > kInvisibleAlpha) {
      std::vector<Point> polygon;
      polygon.reserve(shape.points.size());
      for (const Point& p : shape.points) polygon.push_back(at(p));
      for (const Triangle& t : triangulate(polygon)) {
        render::Instance record;
        const float x0 = std::min({t.a[0], t.b[0], t.c[0]});
        const float y0 = std::min({t.a[1], t.b[1], t.c[1]});
        const float x1 = std::max({t.a[0], t.b[0], t.c[0]});
        const float y1 = std::max({t.a[1], t.b[1], t.c[1]});
        record.rect = {x0, y0, x1 - x0, y1 - y0};
        record.radii = {t.a[0], t.a[1], t.b[0], t.b[1]};
        record.uv = {t.c[0], t.c[1], 0.0F, 0.0F};
        record.fill = colour;
        record.params = {static_cast<float>(t.outline), 6.0F, 0.0F, 1.0F};
        finish(record);
      }
    }
  }
  // A stroke is one capsule record per segment, the line's half width padded for its edge.
  const auto stroke = [&](const std::vector<Point>& points, bool closed, float width, bool round_caps,
                          const render::Vec4& colour) {
    const float h = width * stroke_scale * 0.5F;
    const float pad = std::max(h, 0.5F) + 1.0F;
    const std::size_t n = points.size();
    const std::size_t segments = n < 2 ? 0 : (closed ? n : n - 1);
    for (std::size_t i = 0; i < segments; ++i) {
      const Point a = at(points[i]);
      const Point b = at(points[(i + 1) % n]);
      render::Instance record;
      const float x0 = std::min(a[0], b[0]) - pad;
      const float y0 = std::min(a[1], b[1]) - pad;
      record.rect = {x0, y0, std::max(a[0], b[0]) + pad - x0, std::max(a[1], b[1]) + pad - y0};
      record.radii = {a[0], a[1], b[0], b[1]};
      record.fill = colour;
      record.params = {h, 5.0F, round_caps ? 1.0F : 0.0F, 1.0F};
      finish(record);
    }
  };
  if (shape.stroke) {
    const render::Vec4 colour = shape_colour(*shape.stroke, srgb, opacity);
    if (colour[3] > kInvisibleAlpha) stroke(shape.points, shape.closed, shape.stroke_width, shape.round_caps, colour);
  }
  // The shape's strokes and fills, in order.
  for (const shape::Op& op : shape.ops) {
    const render::Vec4 colour = shape_colour(op.colour, srgb, opacity);
    if (colour[3] <= kInvisibleAlpha) continue;
    if (op.kind == shape::Op::Kind::fill) {
      std::vector<Point> polygon;
      polygon.reserve(op.points.size());
      for (const Point& p : op.points) polygon.push_back(at(p));
      for (const shape::Triangle& t : shape::triangulate(polygon)) {
        const Point& a = polygon[t.index[0]];
        const Point& b = polygon[t.index[1]];
        const Point& c = polygon[t.index[2]];
        render::Instance record;
        const float x0 = std::min({a[0], b[0], c[0]});
        const float y0 = std::min({a[1], b[1], c[1]});
        record.rect = {x0, y0, std::max({a[0], b[0], c[0]}) - x0, std::max({a[1], b[1], c[1]}) - y0};
        record.radii = {a[0], a[1], b[0], b[1]};
        record.uv = {c[0], c[1], 0.0F, 0.0F};
        record.fill = colour;
        record.params = {static_cast<float>(t.mask), 6.0F, 0.0F, 1.0F};
        finish(record);
      }
      continue;
    }
    stroke(op.points, op.closed, op.width, op.round_caps, colour);
  }
}

std::optional<shape::Shape> shown(const shape::Shape& shape, const std::optional<std::array<float, 2>>& trim,
                                  float fraction) {
  if (!trim) return drawn(shape, fraction);
  const auto [start, end] = *trim;
  return shape.trimmed(start, start + fraction * (end - start));
}

std::optional<shape::Shape> drawn(const shape::Shape& shape, float fraction) {
  if (fraction >= 1.0F) return std::nullopt;
  if (!shape.ops.empty()) return shape.drawn(fraction);
  shape::Shape out = shape;
  out.points.clear();
  out.closed = false;
  out.fill.reset();  // an outline still drawing on has no inside yet
  const std::size_t n = shape.points.size();
  if (n == 0 || !(fraction > 0.0F)) return out;
  std::vector<Point> outline = shape.points;
  if (shape.closed && n > 1) outline.push_back(shape.points.front());
  float total = 0;
  for (std::size_t i = 1; i < outline.size(); ++i) total += segment_length(outline[i - 1], outline[i]);
  float left = total * fraction;
  out.points.push_back(outline.front());
  for (std::size_t i = 1; i < outline.size(); ++i) {
    const float length = segment_length(outline[i - 1], outline[i]);
    if (length >= left) {
      const float t = length > 0 ? left / length : 0.0F;
      out.points.push_back({outline[i - 1][0] + (outline[i][0] - outline[i - 1][0]) * t,
                            outline[i - 1][1] + (outline[i][1] - outline[i - 1][1]) * t});
      break;
    }
    out.points.push_back(outline[i]);
    left -= length;
  }
  return out;
}

}  // namespace kivra::runtime::shape_paint
