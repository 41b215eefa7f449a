#include "kivra/el/shape.hpp"

#include <algorithm>
#include <cmath>

namespace kivra::shape {

namespace {

float distance(const Point& a, const Point& b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }

Point current_point(const Path& path) {
  if (path.subpaths.empty() || path.subpaths.back().points.empty()) return {0, 0};
  return path.subpaths.back().points.back();
}

// The open subpath that lines and curves extend, started at the current point when needed.
Subpath& current(Path& path) {
  if (path.subpaths.empty() || path.subpaths.back().closed) {
    const Point from = current_point(path);
    path.subpaths.push_back(Subpath{{from}, false});
  }
  return path.subpaths.back();
}

std::uint32_t steps_for(float polygon_length) {
  const double n = std::ceil(std::sqrt(std::max(polygon_length, 0.0F) / 0.1) * 0.5);
  return static_cast<std::uint32_t>(std::clamp(std::isnan(n) ? 1.0 : n, 1.0, 256.0));
}

float stroke_length(const Op& op) {
  float length = 0;
  for (std::size_t i = 1; i < op.points.size(); ++i) length += distance(op.points[i - 1], op.points[i]);
  if (op.closed && op.points.size() >= 3) length += distance(op.points.back(), op.points.front());
  return length;
}

Point lerp(const Point& a, const Point& b, float t) { return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t}; }

}  // namespace

Path Path::move_to(Point p) && {
  if (!subpaths.empty() && !subpaths.back().closed && subpaths.back().points.size() == 1) {
    subpaths.back().points[0] = p;
  } else {
    subpaths.push_back(Subpath{{p}, false});
  }
  return std::move(*this);
}

Path Path::line_to(Point p) && {
  current(*this).points.push_back(p);
  return std::move(*this);
}

Path Path::quad_to(Point control, Point end) && {
  const Point c0 = current_point(*this);
  Subpath& sub = current(*this);
  const std::uint32_t n = steps_for(distance(c0, control) + distance(control, end));
  for (std::uint32_t i = 1; i <= n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const float u = 1.0F - t;
    sub.points.push_back({u * u * c0[0] + 2 * t * u * control[0] + t * t * end[0],
                          u * u * c0[1] + 2 * t * u * control[1] + t * t * end[1]});
  }
  return std::move(*this);
}

Path Path::cubic_to(Point control1, Point control2, Point end) && {
  const Point c0 = current_point(*this);
  Subpath& sub = current(*this);
  const std::uint32_t n = steps_for(distance(c0, control1) + distance(control1, control2) + distance(control2, end));
  for (std::uint32_t i = 1; i <= n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const float u = 1.0F - t;
    const float a = u * u * u;
    const float b = 3 * t * u * u;
    const float c = 3 * t * t * u;
    const float d = t * t * t;
    sub.points.push_back({a * c0[0] + b * control1[0] + c * control2[0] + d * end[0],
                          a * c0[1] + b * control1[1] + c * control2[1] + d * end[1]});
  }
  return std::move(*this);
}

Path Path::close() && {
  if (!subpaths.empty()) subpaths.back().closed = true;
  return std::move(*this);
}

Path rounded_rect_path(float x, float y, float width, float height, float radius) {
  const float x1 = x + width;
  const float y1 = y + height;
  const float k = radius * 0.5522848F;  // a cubic's best quarter circle
  return Path{}
      .move_to({x + radius, y})
      .line_to({x1 - radius, y})
      .cubic_to({x1 - radius + k, y}, {x1, y + radius - k}, {x1, y + radius})
      .line_to({x1, y1 - radius})
      .cubic_to({x1, y1 - radius + k}, {x1 - radius + k, y1}, {x1 - radius, y1})
      .line_to({x + radius, y1})
      .cubic_to({x + radius - k, y1}, {x, y1 - radius + k}, {x, y1 - radius})
      .line_to({x, y + radius})
      .cubic_to({x, y + radius - k}, {x + radius - k, y}, {x + radius, y})
      .close();
}

Shape Shape::line(Point a, Point b, bool round, color::Color colour, float width) && {
  if (!(width > 0.0F)) return std::move(*this);
  ops.push_back(Op{Op::Kind::stroke, {a, b}, colour, width, false, round});
  return std::move(*this);
}

Shape Shape::stroke_path(const Path& path, bool round, color::Color colour, float width) && {
  if (!(width > 0.0F)) return std::move(*this);
  for (const Subpath& sub : path.subpaths) {
    if (sub.points.size() >= 2) ops.push_back(Op{Op::Kind::stroke, sub.points, colour, width, sub.closed, round});
  }
  return std::move(*this);
}

Shape Shape::fill_path(const Path& path, color::Color colour) && {
  for (const Subpath& sub : path.subpaths) {
    if (sub.points.size() >= 3) ops.push_back(Op{Op::Kind::fill, sub.points, colour, 0.0F, true, false});
  }
  return std::move(*this);
}

std::vector<Op> Shape::operations() const {
  std::vector<Op> out;
  if (fill && points.size() >= 3) out.push_back(Op{Op::Kind::fill, points, *fill, 0.0F, true, false});
  if (stroke && stroke_width > 0.0F && points.size() >= 2) {
    out.push_back(Op{Op::Kind::stroke, points, *stroke, stroke_width, closed, round_caps});
  }
  out.insert(out.end(), ops.begin(), ops.end());
  return out;
}

Shape Shape::trimmed(float start, float end) const {
  start = std::isnan(start) ? 0.0F : std::clamp(start, 0.0F, 1.0F);
  end = std::isnan(end) ? 1.0F : std::clamp(end, 0.0F, 1.0F);
  Shape out;
  out.view = view;
  const std::vector<Op> all = operations();
  if (start <= 0.0F && end >= 1.0F) {
    out.ops = all;
    return out;
  }
  float total = 0;
  for (const Op& op : all) {
    if (op.kind == Op::Kind::stroke) total += stroke_length(op);
  }
  const float S = start * total;
  const float E = end * total;
  float a = 0;
  for (const Op& op : all) {
    if (op.kind == Op::Kind::fill) {
      float fade = 1.0F;
      if (total <= 0.0F) {
        fade = end;
      } else if (a > 0.0F) {
        const float w = std::min(a, 8.0F);
        fade = std::clamp((E - (a - w)) / w, 0.0F, 1.0F);
      }
      if (fade <= 0.0F) continue;
      Op faded = op;
      faded.colour.a *= fade;
      out.ops.push_back(std::move(faded));
      continue;
    }
    const float len = stroke_length(op);
    const float s = std::max(S, a);
    const float e = std::min(E, a + len);
    if (s <= a && e >= a + len) {
      out.ops.push_back(op);
    } else if (s < e) {
      std::vector<Point> line = op.points;
      if (op.closed) line.push_back(op.points.front());
      std::vector<Point> piece;
      float d = 0;
      bool started = false;
      for (std::size_t i = 1; i < line.size(); ++i) {
        const float seg = distance(line[i - 1], line[i]);
        const float to = d + seg;
        if (!started && to > s - a) {
          piece.push_back(lerp(line[i - 1], line[i], seg > 0 ? std::clamp((s - a - d) / seg, 0.0F, 1.0F) : 0.0F));
          started = true;
        }
        if (started) {
          if (to < e - a) {
            piece.push_back(line[i]);
          } else {
            piece.push_back(lerp(line[i - 1], line[i], seg > 0 ? std::clamp((e - a - d) / seg, 0.0F, 1.0F) : 0.0F));
            break;
          }
        }
        d = to;
      }
      if (piece.size() >= 2) out.ops.push_back(Op{Op::Kind::stroke, std::move(piece), op.colour, op.width, false, op.round_caps});
    }
    a += len;
  }
  return out;
}

Shape Shape::drawn(float fraction) const { return trimmed(0.0F, std::isnan(fraction) ? 1.0F : fraction); }

bool Shape::overlaps() const {
  std::size_t pieces = 0;
  for (const Op& op : operations()) {
    if (op.kind == Op::Kind::fill) {
      pieces += 1;
    } else {
      pieces += op.closed ? op.points.size() : op.points.size() - 1;
    }
  }
  return pieces > 1;
}

std::vector<Triangle> triangulate(const std::vector<Point>& outline) {
  std::vector<Triangle> out;
  const auto n = static_cast<std::uint32_t>(outline.size());
  if (n < 3) return out;
  out.reserve(n - 2);
  double orientation = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const Point& p = outline[i];
    const Point& q = outline[(i + 1) % n];
    orientation += static_cast<double>(p[0]) * q[1] - static_cast<double>(p[1]) * q[0];
  }
  const auto mask_of = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const auto edge = [&](std::uint32_t x, std::uint32_t y) { return (x + 1) % n == y || (y + 1) % n == x; };
    return (edge(a, b) ? 1U : 0U) | (edge(b, c) ? 2U : 0U) | (edge(c, a) ? 4U : 0U);
  };
  const auto emit = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) { out.push_back({{a, b, c}, mask_of(a, b, c)}); };
  if (n == 3) {
    emit(0, 1, 2);
    return out;
  }
  const auto cross = [&](std::uint32_t o, std::uint32_t a, std::uint32_t b) {
    return (outline[a][0] - outline[o][0]) * (outline[b][1] - outline[o][1]) -
           (outline[a][1] - outline[o][1]) * (outline[b][0] - outline[o][0]);
  };
  const bool positive = orientation > 0;
  std::vector<std::uint32_t> list(n);
  for (std::uint32_t i = 0; i < n; ++i) list[i] = i;
  std::size_t d = 0;
  std::size_t stalled = 0;
  while (list.size() > 3) {
    const std::size_t k = list.size();
    const std::uint32_t prev = list[(d + k - 1) % k];
    const std::uint32_t cur = list[d % k];
    const std::uint32_t next = list[(d + 1) % k];
    const float raw = cross(prev, cur, next);
    const float signed_cross = positive ? raw : -raw;
    bool ear = signed_cross > 0;
    if (ear) {
      for (const std::uint32_t other : list) {
        if (other == prev || other == cur || other == next) continue;
        const float c1 = cross(prev, cur, other);
        const float c2 = cross(cur, next, other);
        const float c3 = cross(next, prev, other);
        const bool inside = positive ? (c1 >= 0 && c2 >= 0 && c3 >= 0) : (c1 <= 0 && c2 <= 0 && c3 <= 0);
        if (inside) {
          ear = false;
          break;
        }
      }
    }
    if (ear) {
      emit(prev, cur, next);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(d % k));
      stalled = 0;
      d = d % k;
      if (d >= list.size()) d = 0;
      continue;
    }
    if (stalled >= k && raw == 0.0F) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(d % k));
      if (d >= list.size()) d = 0;
      continue;
    }
    ++stalled;
    if (stalled > 2 * k) {
      for (std::size_t i = 1; i + 1 < list.size(); ++i) emit(list[0], list[i], list[i + 1]);
      return out;
    }
    d = (d + 1) % k;
  }
  emit(list[0], list[1], list[2]);
  return out;
}

}  // namespace kivra::shape
