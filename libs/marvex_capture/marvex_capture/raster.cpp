// The raster primitives: coverage of each shape over its clipped bounding box, blended
// source-over into straight-alpha RGBA.

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "marvex_capture/render.hpp"
#include "marvex_capture/raster_blend.hpp"

namespace marvex_capture::render {

namespace {

bool all_finite(std::span<const Vec2> points) {
  return std::all_of(points.begin(), points.end(), [](Vec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// Clamps a float bound into [0, limit] as a pixel index; NaN counts as 0.
std::uint32_t clamp_index(float v, std::uint32_t limit) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<float>(limit)) return limit;
  return static_cast<std::uint32_t>(v);
}

// Signed distance of a pixel centre outside the rounded rectangle, as its step 3 gives it.
float rounded_rect_coverage(Rect r, float radius, float cx, float cy) {
  const float qx = radius + std::fabs(cx - r.x - r.width / 2) - r.width / 2;
  const float qy = radius + std::fabs(cy - r.y - r.height / 2) - r.height / 2;
  const float mx = std::max(qx, 0.0f), my = std::max(qy, 0.0f);
  const float d = std::sqrt(mx * mx + my * my) + std::min(std::max(qx, qy), 0.0f) - radius;
  return std::clamp(0.5f - d, 0.0f, 1.0f);
}

float clamped_radius(Rect r, float radius) {
  if (!std::isfinite(radius)) radius = 0;
  return std::clamp(radius, 0.0f, std::min(r.width / 2, r.height / 2));
}

}  // namespace

void fill_rounded_rect(RgbaFrame& frame, Rect rect, float radius, Colour colour) {
  if (!(rect.width > 0) || !(rect.height > 0)) return;
  const auto x0 = clamp_index(std::floor(rect.x) - 1, frame.width);
  const auto x1 = clamp_index(std::ceil(rect.x + rect.width) + 1, frame.width);
  const auto y0 = clamp_index(std::floor(rect.y) - 1, frame.height);
  const auto y1 = clamp_index(std::ceil(rect.y + rect.height) + 1, frame.height);
  if (x0 >= x1 || y0 >= y1) return;
  const float r = clamped_radius(rect, radius);
  for (auto py = y0; py < y1; ++py) {
    for (auto px = x0; px < x1; ++px) {
      const float c = rounded_rect_coverage(rect, r, static_cast<float>(px) + 0.5f, static_cast<float>(py) + 0.5f);
      blend_pixel(frame, px, py, colour, c);
    }
  }
}

void fill_disc(RgbaFrame& frame, Vec2 centre, float radius, Colour colour) {
  fill_rounded_rect(frame, {centre.x - radius, centre.y - radius, 2 * radius, 2 * radius}, radius, colour);
}

void stroke_circle(RgbaFrame& frame, Vec2 centre, float radius, float line_width, Colour colour) {
  const float e = radius + line_width / 2 + 1;
  const auto y0 = clamp_index(std::floor(centre.y - e), frame.height);
  const auto y1 = clamp_index(std::ceil(centre.y + e), frame.height);
  const auto x0 = clamp_index(std::floor(centre.x - e), frame.width);
  const auto x1 = clamp_index(std::ceil(centre.x + e), frame.width);
  for (auto py = y0; py < y1; ++py) {
    for (auto px = x0; px < x1; ++px) {
      const float dx = static_cast<float>(px) + 0.5f - centre.x, dy = static_cast<float>(py) + 0.5f - centre.y;
      const float dist = std::sqrt(dx * dx + dy * dy);
      blend_pixel(frame, px, py, colour, std::clamp(line_width / 2 + 0.5f - std::fabs(dist - radius), 0.0f, 1.0f));
    }
  }
}

void polyline(RgbaFrame& frame, std::span<const Vec2> points, float half_width, Colour colour) {
  if (points.size() < 2 || !all_finite(points)) return;
  const float grow = half_width + 1;
  float min_x = points[0].x, max_x = points[0].x, min_y = points[0].y, max_y = points[0].y;
  for (const auto p : points) {
    min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
  }
  const auto x0 = clamp_index(std::floor(min_x - grow), frame.width);
  const auto x1 = clamp_index(std::ceil(max_x + grow), frame.width);
  const auto y0 = clamp_index(std::floor(min_y - grow), frame.height);
  const auto y1 = clamp_index(std::ceil(max_y + grow), frame.height);
  for (auto py = y0; py < y1; ++py) {
    const float cy = static_cast<float>(py) + 0.5f;
    for (auto px = x0; px < x1; ++px) {
      const float cx = static_cast<float>(px) + 0.5f;
      float dmin = std::numeric_limits<float>::infinity();
      for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Vec2 a = points[i], b = points[i + 1];
        if (cx < std::min(a.x, b.x) - grow || cx > std::max(a.x, b.x) + grow || cy < std::min(a.y, b.y) - grow ||
            cy > std::max(a.y, b.y) + grow) {
          continue;
        }
        const float bx = b.x - a.x, by = b.y - a.y, qx = cx - a.x, qy = cy - a.y;
        const float t = std::clamp((qx * bx + qy * by) / std::max(bx * bx + by * by, 0.000001f), 0.0f, 1.0f);
        const float ex = qx - t * bx, ey = qy - t * by;
        dmin = std::min(dmin, std::sqrt(ex * ex + ey * ey));
      }
      blend_pixel(frame, px, py, colour, std::clamp(half_width + 0.5f - dmin, 0.0f, 1.0f));
    }
  }
}

void polygon(RgbaFrame& frame, std::span<const Vec2> points, Colour colour) {
  if (points.size() < 3 || !all_finite(points)) return;
  float min_x = points[0].x, max_x = points[0].x, min_y = points[0].y, max_y = points[0].y;
  for (const auto p : points) {
    min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
  }
  const auto x0 = clamp_index(std::floor(min_x), frame.width);
  const auto x1 = clamp_index(std::ceil(max_x), frame.width);
  const auto y0 = clamp_index(std::floor(min_y), frame.height);
  const auto y1 = clamp_index(std::ceil(max_y), frame.height);
  if (x0 >= x1) return;
  std::vector<float> coverage(x1 - x0);
  std::vector<std::pair<float, int>> crossings;
  const float left = static_cast<float>(x0), right = static_cast<float>(x1);
  for (auto py = y0; py < y1; ++py) {
    std::fill(coverage.begin(), coverage.end(), 0.0f);
    for (int s = 0; s < 4; ++s) {
      const float sy = static_cast<float>(py) + (static_cast<float>(s) + 0.5f) * 0.25f;
      crossings.clear();
      for (std::size_t i = 0; i < points.size(); ++i) {
        const Vec2 a = points[i], b = points[(i + 1) % points.size()];
        int sign = 0;
        if (a.y <= sy && sy < b.y) sign = 1;
        else if (a.y > sy && sy >= b.y) sign = -1;
        if (sign == 0) continue;
        crossings.emplace_back(a.x + (b.x - a.x) * (sy - a.y) / (b.y - a.y), sign);
      }
      std::stable_sort(crossings.begin(), crossings.end(), [](const auto& l, const auto& r) {
        // The total order of floats, which also places any NaN consistently.
        return std::strong_order(l.first, r.first) < 0;
      });
      int winding = 0;
      float start = 0;
      for (const auto& [x, sign] : crossings) {
        if (winding == 0) start = x;
        winding += sign;
        if (winding != 0) continue;
        const float a = std::max(start, left), b = std::min(x, right);
        if (!(a < b)) continue;
        const auto first = static_cast<std::uint32_t>(std::floor(a));
        const auto last = std::min(static_cast<std::uint32_t>(std::ceil(b)), x1);
        for (auto px = first; px < last; ++px) {
          const float pxf = static_cast<float>(px);
          coverage[px - x0] += 0.25f * std::max(std::min(pxf + 1, b) - std::max(pxf, a), 0.0f);
        }
      }
    }
    for (auto px = x0; px < x1; ++px) blend_pixel(frame, px, py, colour, coverage[px - x0]);
  }
}

std::array<float, 4> sample_bilinear(const RgbaFrame& source, std::uint32_t i0, std::uint32_t i1, std::uint32_t j0,
                                     std::uint32_t j1, float fx, float fy) {
  const std::size_t stride = std::size_t(source.width) * 4;
  const std::uint8_t* p[4] = {&source.rgba[j0 * stride + i0 * 4], &source.rgba[j0 * stride + i1 * 4],
                              &source.rgba[j1 * stride + i0 * 4], &source.rgba[j1 * stride + i1 * 4]};
  float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  std::array<float, 4> out{};
  if (p[0][3] == 255 && p[1][3] == 255 && p[2][3] == 255 && p[3][3] == 255) {
    for (int k = 0; k < 4; ++k) {
      for (int c = 0; c < 3; ++c) out[c] += w[k] * static_cast<float>(p[k][c]);
    }
    out[3] = 255;
    return out;
  }
  // Transparent pixels carry no colour: weighting by alpha keeps them from darkening the edges of
  // opaque areas.
  float o = 0;
  for (int k = 0; k < 4; ++k) {
    w[k] *= static_cast<float>(p[k][3]) / 255;
    o += w[k];
    for (int c = 0; c < 3; ++c) out[c] += w[k] * static_cast<float>(p[k][c]);
  }
  if (!(o > 0)) return {0, 0, 0, 0};
  for (int c = 0; c < 3; ++c) out[c] /= o;
  out[3] = o * 255;
  return out;
}

void blit_scaled(RgbaFrame& frame, const RgbaFrame& source, Rect rect, float radius) {
  if (source.width == 0 || source.height == 0 || !(rect.width > 0) || !(rect.height > 0)) return;
  if (source.rgba.size() < std::size_t(source.width) * source.height * 4) return;
  const auto x0 = clamp_index(std::floor(rect.x), frame.width);
  const auto x1 = clamp_index(std::ceil(rect.x + rect.width), frame.width);
  const auto y0 = clamp_index(std::floor(rect.y), frame.height);
  const auto y1 = clamp_index(std::ceil(rect.y + rect.height), frame.height);
  if (x0 >= x1 || y0 >= y1) return;
  const float sw = static_cast<float>(source.width), sh = static_cast<float>(source.height);
  const float sx = sw / rect.width, sy = sh / rect.height;
  const bool supersample = std::max(sx, sy) > 1.35f;
  const float r = clamped_radius(rect, radius);

  struct Axis {
    std::uint32_t i0 = 0, i1 = 0;
    float f = 0;
  };
  const auto axis = [](float scale, float pos, float origin, float limit) {
    const float u = std::clamp(scale * (pos - origin) - 0.5f, 0.0f, limit - 1);
    Axis a;
    a.i0 = static_cast<std::uint32_t>(std::floor(u));
    a.i1 = std::min(a.i0 + 1, static_cast<std::uint32_t>(limit) - 1);
    a.f = u - static_cast<float>(a.i0);
    return a;
  };
  // The source columns of every target column (two of them when supersampling), found once.
  const std::vector<float> offsets = supersample ? std::vector<float>{0.25f, 0.75f} : std::vector<float>{0.5f};
  std::vector<Axis> columns;
  columns.reserve((x1 - x0) * offsets.size());
  for (auto px = x0; px < x1; ++px) {
    for (const float o : offsets) columns.push_back(axis(sx, static_cast<float>(px) + o, rect.x, sw));
  }
  const std::size_t per = offsets.size();
  const float inv = 1.0f / static_cast<float>(per * per);
  for (auto py = y0; py < y1; ++py) {
    Axis rows[2];
    for (std::size_t k = 0; k < per; ++k) rows[k] = axis(sy, static_cast<float>(py) + offsets[k], rect.y, sh);
    for (auto px = x0; px < x1; ++px) {
      std::array<float, 4> sum{};
      for (std::size_t ky = 0; ky < per; ++ky) {
        for (std::size_t kx = 0; kx < per; ++kx) {
          const Axis& c = columns[(px - x0) * per + kx];
          const auto s = sample_bilinear(source, c.i0, c.i1, rows[ky].i0, rows[ky].i1, c.f, rows[ky].f);
          for (int ch = 0; ch < 4; ++ch) sum[ch] += s[ch];
        }
      }
      std::uint8_t sample[4];
      for (int ch = 0; ch < 4; ++ch) {
        const float v = per == 1 ? sum[ch] : sum[ch] * inv;
        sample[ch] = static_cast<std::uint8_t>(std::min(std::round(v), 255.0f));
      }
      const float cover =
          rounded_rect_coverage(rect, r, static_cast<float>(px) + 0.5f, static_cast<float>(py) + 0.5f);
      const std::size_t at = (std::size_t(py) * frame.width + px) * 4;
      if (cover >= 1 && sample[3] == 255 && at + 4 <= frame.rgba.size()) {
        std::copy_n(sample, 4, &frame.rgba[at]);
      } else {
        blend_pixel(frame, px, py, rgba(sample[0], sample[1], sample[2], sample[3]), cover);
      }
    }
  }
}

}  // namespace marvex_capture::render
