// Smoothing of ink and laser trails and the filled outline of a pen stroke, for the live overlay
// and the key frames. Pure 32-bit float geometry.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "marvex_capture/sketch.hpp"

namespace marvex_capture::sketch {

namespace {

float distance_of(float ax, float ay, float bx, float by) { return std::hypot(ax - bx, ay - by); }

// Quadratic curves through the midpoints of the filtered points, the values blended alike; the
// last curve ends on the final point itself.
void append_curves(std::vector<ValuePoint>& out, std::span<const ValuePoint> f, float per_step, int min_steps,
                   int max_steps) {
  const std::size_t n = f.size();
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const ValuePoint& prev = f[i - 1];
    const ValuePoint& c = f[i];
    const ValuePoint& next = f[i + 1];
    const bool final = i + 2 == n;
    const float ax = (prev.x + c.x) / 2, ay = (prev.y + c.y) / 2, wa = (prev.value + c.value) / 2;
    const float bx = final ? next.x : (c.x + next.x) / 2, by = final ? next.y : (c.y + next.y) / 2;
    const float wb = final ? next.value : (c.value + next.value) / 2;
    const float length = distance_of(ax, ay, c.x, c.y) + distance_of(c.x, c.y, bx, by);
    const int steps = std::clamp(static_cast<int>(std::ceil(length / per_step)), min_steps, max_steps);
    for (int k = 0; k < steps; ++k) {
      const float s = static_cast<float>(k) / static_cast<float>(steps);
      const float u = (1 - s) * (1 - s), m = 2 * s * (1 - s), v = s * s;
      out.push_back({u * ax + m * c.x + v * bx, u * ay + m * c.y + v * by, u * wa + m * c.value + v * wb});
    }
  }
  out.push_back(f.back());
}

Point2 rotate_about(Point2 p, Point2 centre, float angle) {
  const float s = std::sin(angle), c = std::cos(angle);
  const float x = p[0] - centre[0], y = p[1] - centre[1];
  return {centre[0] + x * c - y * s, centre[1] + x * s + y * c};
}

std::vector<Point2> circle_outline(Point2 centre, float radius) {
  std::vector<Point2> out;
  for (int k = 0; k < 32; ++k) {
    const float a = 2 * std::numbers::pi_v<float> * static_cast<float>(k) / 32;
    out.push_back({centre[0] + radius * std::cos(a), centre[1] + radius * std::sin(a)});
  }
  out.push_back(out.front());
  return out;
}

struct StrokePoint {
  Point2 point{};
  Point2 vector{};  // unit vector from this point back to the previous one
  float distance = 0;
  float running_length = 0;
};

}  // namespace

std::vector<ValuePoint> smooth_ink_points(std::span<const Point2> points) {
  if (points.empty()) return {};
  std::vector<ValuePoint> f{{points[0][0], points[0][1], 0.85f}};
  if (points.size() == 1) return f;
  float w = 0.85f;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const ValuePoint last = f.back();
    const float qx = last.x + 0.45f * (points[i][0] - last.x), qy = last.y + 0.45f * (points[i][1] - last.y);
    const float d = distance_of(qx, qy, last.x, last.y);
    if (d < 0.5f) continue;
    w += 0.32f * ((1.08f - 0.36f * std::min(d / 14, 1.0f)) - w);
    f.push_back({qx, qy, std::clamp(w, 0.65f, 1.12f)});
  }
  const Point2 e = points.back();
  if (distance_of(f.back().x, f.back().y, e[0], e[1]) >= 0.5f) {
    f.push_back({e[0], e[1], w});
  } else {
    f.back().x = e[0], f.back().y = e[1];
  }
  if (f.size() <= 2) return f;
  std::vector<ValuePoint> out{f.front()};
  append_curves(out, f, 3, 2, 8);
  return out;
}

std::vector<ValuePoint> smooth_laser_points(std::span<const ValuePoint> points) {
  if (points.size() <= 1) return {points.begin(), points.end()};
  std::vector<ValuePoint> f{points[0]};
  for (std::size_t i = 1; i < points.size(); ++i) {
    const ValuePoint last = f.back();
    const float qx = last.x + 0.47f * (points[i].x - last.x), qy = last.y + 0.47f * (points[i].y - last.y);
    if (distance_of(qx, qy, last.x, last.y) >= 0.4f) f.push_back({qx, qy, points[i].value});
  }
  const ValuePoint e = points.back();
  const ValuePoint last = f.back();
  if (distance_of(last.x, last.y, e.x, e.y) >= 0.4f) {
    f.push_back({last.x + 0.65f * (e.x - last.x), last.y + 0.65f * (e.y - last.y), e.value});
    f.push_back(e);
  } else {
    f.back() = e;
  }
  if (f.size() < 2) return f;

  std::vector<ValuePoint> out;
  const auto line = [&out](ValuePoint a, ValuePoint b, int steps, bool include_end) {
    for (int k = 0; k <= steps - (include_end ? 0 : 1); ++k) {
      const float s = static_cast<float>(k) / static_cast<float>(steps);
      out.push_back({a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.value + (b.value - a.value) * s});
    }
  };
  if (f.size() == 2) {
    const float d = distance_of(f[0].x, f[0].y, f[1].x, f[1].y);
    line(f[0], f[1], std::clamp(static_cast<int>(std::ceil(d / 2.5f)), 2, 16), true);
  } else {
    const ValuePoint m{(f[0].x + f[1].x) / 2, (f[0].y + f[1].y) / 2, (f[0].value + f[1].value) / 2};
    const float d = distance_of(f[0].x, f[0].y, m.x, m.y);
    line(f[0], m, std::clamp(static_cast<int>(std::ceil(d / 2.5f)), 2, 8), false);
    append_curves(out, f, 2.2f, 3, 14);
  }

  // The oldest end fades in, so the trail reads as a comet with its head at the newest point.
  std::vector<float> along(out.size(), 0.0f);
  for (std::size_t i = 1; i < out.size(); ++i) {
    along[i] = along[i - 1] + distance_of(out[i - 1].x, out[i - 1].y, out[i].x, out[i].y);
  }
  const float span = std::clamp(along.back(), 16.0f, 140.0f);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float fade = std::clamp(along[i] / span, 0.0f, 1.0f);
    const float a = std::clamp(out[i].value, 0.0f, 1.0f);
    out[i].value = std::clamp(fade * (2 - fade) * a * a * (3 - 2 * a), 0.0f, 1.0f);
  }
  return out;
}

std::vector<Point2> freehand_outline(std::span<const Point2> input, const OutlineOptions& options) {
  const float size = options.size;
  if (!std::isfinite(size) || !(size > 0)) return {};
  const float thinning = std::clamp(options.thinning, -1.0f, 1.0f);
  const float smoothing = std::clamp(options.smoothing, 0.0f, 1.0f);
  const float streamline = std::clamp(options.streamline, 0.0f, 1.0f);

  std::vector<Point2> pts;
  for (const auto p : input) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
    if (!pts.empty() && pts.back() == p) continue;
    pts.push_back(p);
  }
  if (pts.empty()) return {};
  const float dot_radius = std::max(size * (0.5f - 0.25f * thinning), 0.01f);
  if (pts.size() == 1) return circle_outline(pts[0], dot_radius);
  if (pts.size() == 2) {
    const Point2 a = pts[0], b = pts[1];
    pts.clear();
    for (const float f : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
      pts.push_back({a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f});
    }
  }

  // Stroke points: streamlined towards the input, none kept until the stroke is `size` long.
  const float t = 0.15f + 0.85f * (1 - streamline);
  std::vector<StrokePoint> sp{{pts[0], {0, 0}, 0, 0}};
  float running = 0;
  bool reached = false;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const bool last = i + 1 == pts.size();
    const Point2 prev = sp.back().point;
    const Point2 q = last ? pts[i] : Point2{prev[0] + t * (pts[i][0] - prev[0]), prev[1] + t * (pts[i][1] - prev[1])};
    const float d = distance_of(prev[0], prev[1], q[0], q[1]);
    if (d <= 1.1920929e-07f) continue;
    running += d;
    if (!reached && !last) {
      if (running < size) continue;
      reached = true;
    }
    sp.push_back({q, {(prev[0] - q[0]) / d, (prev[1] - q[1]) / d}, d, running});
  }
  if (sp.size() == 1) return circle_outline(sp[0].point, dot_radius);
  sp[0].vector = sp[1].vector;

  const std::size_t n = sp.size();
  const auto simulated = [size](float previous, float distance) {
    const float s = std::min(distance / size, 1.0f);
    return std::min(previous + s * 0.275f * ((1 - s) - previous), 1.0f);
  };
  float pressure = 0.25f;
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 10); ++i) {
    const float p = options.simulate_pressure ? simulated(pressure, sp[i].distance) : (i == 0 ? 0.25f : 0.5f);
    pressure = (pressure + p) / 2;
  }

  const float total = sp.back().running_length;
  const float taper_length = std::max(size, total);
  const float min_distance = (size * smoothing) * (size * smoothing);
  const auto dist2 = [](Point2 a, Point2 b) { return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]); };
  std::vector<Point2> left, right;
  Point2 prev_vector = sp[0].vector;
  bool prev_corner = false;
  float radius = dot_radius;
  for (std::size_t i = 0; i < n; ++i) {
    const StrokePoint& s = sp[i];
    const bool last = i + 1 == n;
    if (!last && total - s.running_length < 3) continue;
    const float p = options.simulate_pressure ? simulated(pressure, s.distance) : (i == 0 ? 0.25f : 0.5f);
    radius = size * (0.5f - thinning * (0.5f - p));
    float ts = 1, te = 1;
    if (options.taper_start) {
      const float u = std::min(s.running_length / taper_length, 1.0f);
      ts = u * (2 - u);
    }
    if (options.taper_end) {
      const float v = std::min((total - s.running_length) / taper_length, 1.0f);
      te = 1 - (1 - v) * (1 - v) * (1 - v);
    }
    radius = std::max(radius * std::min(ts, te), 0.01f);

    const Point2 next_vector = last ? s.vector : sp[i + 1].vector;
    const float next_dot = last ? 1.0f : s.vector[0] * next_vector[0] + s.vector[1] * next_vector[1];
    const float prev_dot = s.vector[0] * prev_vector[0] + s.vector[1] * prev_vector[1];
    if (next_dot < 0 || (prev_dot < 0 && !prev_corner)) {
      // A sharp turn: a half-circle fan on each side instead of a spike.
      const Point2 o{radius * prev_vector[1], -radius * prev_vector[0]};
      for (int k = 0; k <= 13; ++k) {
        const float theta = std::numbers::pi_v<float> * static_cast<float>(k) / 13;
        left.push_back(rotate_about({s.point[0] - o[0], s.point[1] - o[1]}, s.point, theta));
        right.push_back(rotate_about({s.point[0] + o[0], s.point[1] + o[1]}, s.point, -theta));
      }
      prev_corner = next_dot < 0;
      continue;
    }
    prev_corner = false;
    const Point2 d = last ? s.vector
                          : Point2{next_vector[0] + (s.vector[0] - next_vector[0]) * next_dot,
                                   next_vector[1] + (s.vector[1] - next_vector[1]) * next_dot};
    const Point2 o{radius * d[1], -radius * d[0]};
    const Point2 l{s.point[0] - o[0], s.point[1] - o[1]}, r{s.point[0] + o[0], s.point[1] + o[1]};
    if (last || i <= 1) {
      left.push_back(l);
      right.push_back(r);
    } else {
      if (left.empty() || dist2(left.back(), l) > min_distance) left.push_back(l);
      if (right.empty() || dist2(right.back(), r) > min_distance) right.push_back(r);
    }
    prev_vector = s.vector;
    pressure = p;
  }

  std::vector<Point2> poly = left;
  const Point2 end = sp.back().point;
  if (options.taper_end) {
    poly.push_back(end);
  } else {
    const Point2 v = sp.back().vector;
    const Point2 start{end[0] - radius * v[1], end[1] + radius * v[0]};
    for (int k = 1; k <= 13; ++k) {
      poly.push_back(rotate_about(start, end, std::numbers::pi_v<float> * static_cast<float>(k) / 14));
    }
  }
  poly.insert(poly.end(), right.rbegin(), right.rend());
  if (options.taper_start) {
    poly.push_back(sp[0].point);
  } else if (!right.empty()) {
    for (int k = 1; k <= 13; ++k) {
      poly.push_back(rotate_about(right.front(), sp[0].point, std::numbers::pi_v<float> * static_cast<float>(k) / 13));
    }
  }
  if (poly.size() < 4) return poly;

  // Rounding: every corner becomes a short quadratic curve between its edges' midpoints.
  std::vector<Point2> out;
  out.reserve(poly.size() * 4 + 1);
  static constexpr float kWeights[4][3] = {
      {1, 0, 0}, {0.5625f, 0.375f, 0.0625f}, {0.25f, 0.5f, 0.25f}, {0.0625f, 0.375f, 0.5625f}};
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Point2 p = poly[(i + poly.size() - 1) % poly.size()], c = poly[i], nx = poly[(i + 1) % poly.size()];
    const Point2 a{(p[0] + c[0]) / 2, (p[1] + c[1]) / 2}, b{(c[0] + nx[0]) / 2, (c[1] + nx[1]) / 2};
    for (const auto& w : kWeights) {
      out.push_back({w[0] * a[0] + w[1] * c[0] + w[2] * b[0], w[0] * a[1] + w[1] * c[1] + w[2] * b[1]});
    }
  }
  out.push_back(out.front());
  return out;
}

}  // namespace marvex_capture::sketch
