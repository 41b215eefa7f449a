#include "vision/tiles.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>

namespace tavrin::vision::tiles {
namespace {

using I64 = std::int64_t;

float luma(const std::uint8_t* p) {
  return 0.299F * static_cast<float>(p[0]) + 0.587F * static_cast<float>(p[1]) + 0.114F * static_cast<float>(p[2]);
}
int spread(const std::uint8_t* p) {
  return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
}
int largest(const std::uint8_t* p) { return std::max({p[0], p[1], p[2]}); }
int channel_difference(const std::uint8_t* a, const std::uint8_t* b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}
bool background_like(const std::uint8_t* p, float bg) { return spread(p) < 26 && std::fabs(luma(p) - bg) <= 30.0F; }
bool vivid(const std::uint8_t* p) { return largest(p) >= 90 && spread(p) >= 48; }

I64 width_of(const RgbImage& frame) { return frame.width(); }
I64 height_of(const RgbImage& frame) { return frame.height(); }
const std::uint8_t* at(const RgbImage& frame, I64 x, I64 y) {
  return frame.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

// The line test over n samples of a row or column, `sample(k)` giving sample k's pixel: flagged
// when enough samples are smooth background and enough are clean (background or a saturated,
// smooth colour).
template <typename Sample>
bool line_test(std::size_t n, const Sample& sample, float bg, float background_share, float clean_share) {
  if (n < 12) return false;
  std::size_t background = 0;
  std::size_t clean = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint8_t* p = sample(k);
    const int d = channel_difference(p, sample(k + 1 < n ? k + 1 : k));
    if (background_like(p, bg)) {
      if (d < 20) {
        ++background;
        ++clean;
      }
    } else if (spread(p) >= 45 && largest(p) >= 90 && d < 22) {
      ++clean;
    }
  }
  const auto count = static_cast<float>(n);
  return static_cast<float>(background) / count >= background_share && static_cast<float>(clean) / count >= clean_share;
}

std::size_t steps(I64 from, I64 below, I64 step) { return from >= below ? 0 : static_cast<std::size_t>((below - from + step - 1) / step); }

// ---- Grid fit ----

float row_edge_share(const RgbImage& frame, I64 y, I64 a, I64 b, I64 step, int threshold) {
  if (a >= b) return 0;
  std::size_t hits = 0;
  std::size_t samples = 0;
  for (I64 x = a; x < b; x += step) {
    ++samples;
    if (channel_difference(at(frame, x, y), at(frame, x, y + 2)) >= threshold) ++hits;
  }
  return samples == 0 ? 0.0F : static_cast<float>(hits) / static_cast<float>(samples);
}

I64 round_half_away(double v) { return static_cast<I64>(std::round(v)); }

std::vector<GridCells> periodic(std::span<const float> profile, I64 a, I64 length, std::uint32_t lo, std::uint32_t hi,
                                float peak) {
  std::vector<GridCells> out;
  const auto size = static_cast<I64>(profile.size());
  for (std::uint32_t n = lo; n <= hi; ++n) {
    const float cell = static_cast<float>(length) / static_cast<float>(n);
    if (cell < 90.0F) continue;
    const I64 window = std::max<I64>(round_half_away(0.12F * cell), 14);
    GridCells candidate{n, 1.0F, {a}};
    bool rejected = false;
    for (std::uint32_t k = 1; k < n && !rejected; ++k) {
      const I64 m = round_half_away(static_cast<float>(k) * cell);
      const I64 first = std::max<I64>(m - window, 1);
      const I64 end = std::min<I64>(m + window + 1, size);
      if (first >= end) {
        rejected = true;
        break;
      }
      I64 best = first;
      for (I64 i = first; i < end; ++i) {
        if (profile[static_cast<std::size_t>(i)] >= profile[static_cast<std::size_t>(best)]) best = i;
      }
      const float value = profile[static_cast<std::size_t>(best)];
      if (value < peak) {
        rejected = true;
        break;
      }
      candidate.bounds.push_back(a + 1 + best);
      candidate.strength = std::min(candidate.strength, value);
    }
    if (rejected) continue;
    candidate.bounds.push_back(a + length);
    std::vector<float> sizes;
    for (std::size_t i = 1; i < candidate.bounds.size(); ++i) {
      sizes.push_back(static_cast<float>(candidate.bounds[i] - candidate.bounds[i - 1]));
    }
    std::vector<float> sorted = sizes;
    std::ranges::sort(sorted, [](float x, float y) { return std::strong_order(x, y) < 0; });
    const float middle = sorted[sorted.size() / 2];
    if (std::ranges::all_of(sizes, [&](float s) { return std::fabs(s - middle) <= 0.18F * middle; })) {
      out.push_back(std::move(candidate));
    }
  }
  return out;
}

struct Fit {
  std::vector<I64> columns;
  std::vector<I64> rows;
};

std::optional<Fit> fit_grid(const RgbImage& frame, I64 x0, I64 x1, I64 top, I64 bottom, I64 rs, I64 cs, int threshold,
                            float peak) {
  std::vector<float> column_profile;
  for (I64 k = 0; k + 3 <= x1 - x0; ++k) {
    std::size_t hits = 0;
    std::size_t samples = 0;
    for (I64 y = top; y < bottom; y += rs) {
      ++samples;
      if (channel_difference(at(frame, x0 + k, y), at(frame, x0 + k + 2, y)) >= threshold) ++hits;
    }
    column_profile.push_back(samples == 0 ? 0.0F : static_cast<float>(hits) / static_cast<float>(samples));
  }
  std::vector<float> row_profile;
  for (I64 k = 0; k + 3 <= bottom - top; ++k) {
    row_profile.push_back(row_edge_share(frame, top + k, x0, x1, cs, threshold));
  }
  const std::vector<GridCells> columns = periodic(column_profile, x0, x1 - x0, 2, 6, peak);
  const std::vector<GridCells> rows = periodic(row_profile, top, bottom - top, 2, 5, peak);
  const GridCells* best_columns = nullptr;
  const GridCells* best_rows = nullptr;
  float best_score = 0;
  for (const GridCells& c : columns) {
    for (const GridCells& r : rows) {
      const float cell_w = static_cast<float>(x1 - x0) / static_cast<float>(c.count);
      const float cell_h = static_cast<float>(bottom - top) / static_cast<float>(r.count);
      const float aspect = cell_w / std::max(cell_h, 1.0F);
      if (aspect < 1.1F || aspect > 2.2F) continue;
      const float score = std::min(c.strength, r.strength) + 0.06F * std::sqrt(static_cast<float>(c.count * r.count));
      if (best_columns == nullptr || score > best_score) {
        best_columns = &c;
        best_rows = &r;
        best_score = score;
      }
    }
  }
  if (best_columns == nullptr) return std::nullopt;
  return Fit{best_columns->bounds, best_rows->bounds};
}

bool in_ratio(float width, float height, float lo, float hi) {
  const float ratio = width / std::max(height, 1.0F);
  return ratio >= lo && ratio <= hi;
}

Rect rect_of(I64 x, I64 y, I64 w, I64 h) {
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)};
}

// The share of non-background samples along a line: `count` samples, `sample(k)` the k-th.
template <typename Sample>
bool mostly_content(std::size_t count, const Sample& sample, float bg, std::size_t percent) {
  std::size_t content = 0;
  for (std::size_t k = 0; k < count; ++k) content += background_like(sample(k), bg) ? 0 : 1;
  return content * 100 > percent * count;
}

float area(const Rect& r) { return std::max(r.w, 0.0F) * std::max(r.h, 0.0F); }

float overlap(const Rect& a, const Rect& b) {
  const float left = std::max(a.x, b.x);
  const float top = std::max(a.y, b.y);
  const float right = std::min(a.x + a.w, b.x + b.w);
  const float bottom = std::min(a.y + a.h, b.y + b.h);
  const float shared = std::max(right - left, 0.0F) * std::max(bottom - top, 0.0F);
  const float joined = area(a) + area(b) - shared;
  return joined <= 0 ? 0.0F : shared / joined;
}

std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

constexpr std::uint64_t kNameRefreshMs = 15000;

}  // namespace

// ---- Layout ------------------------------------------------------------------------------------

float median(std::span<const float> values) {
  if (values.empty()) return 0;
  std::vector<float> sorted(values.begin(), values.end());
  std::ranges::sort(sorted, [](float a, float b) { return std::strong_order(a, b) < 0; });
  return sorted[(sorted.size() - 1) / 2];
}

float background_luma(const RgbImage& frame) {
  const I64 w = width_of(frame);
  const I64 h = height_of(frame);
  const I64 sx = std::max<I64>(1, w / 64);
  const I64 sy = std::max<I64>(1, h / 48);
  std::size_t total = 0;
  std::vector<float> kept;
  const auto take = [&](I64 x, I64 y) {
    const std::uint8_t* p = at(frame, x, y);
    ++total;
    const float l = luma(p);
    if (spread(p) < 26 && (l < 65.0F || l > 210.0F)) kept.push_back(l);
  };
  for (I64 r = 0; r < std::min<I64>(h, 4); ++r) {
    for (I64 x = 0; x < w; x += sx) {
      take(x, r);
      take(x, h - 1 - r);
    }
  }
  for (I64 c = 0; c < std::min<I64>(w, 4); ++c) {
    for (I64 y = 0; y < h; y += sy) {
      take(c, y);
      take(w - 1 - c, y);
    }
  }
  if (total == 0 || kept.size() * 100 < total * 35) return 15.0F;
  std::ranges::sort(kept, [](float a, float b) { return std::strong_order(a, b) < 0; });
  return kept[kept.size() / 2];
}

std::vector<Segment> long_runs(std::span<const std::uint8_t> mask, std::size_t min_len) {
  const std::size_t n = mask.size();
  std::vector<Segment> out;
  const auto separator = [&](std::size_t i) {
    if (mask[i] == 0) return false;
    return (i > 0 && mask[i - 1] != 0) || (i + 1 < n && mask[i + 1] != 0);
  };
  std::size_t i = 0;
  while (i < n) {
    if (separator(i)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < n && !separator(i)) ++i;
    if (i - start >= min_len) out.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i)});
  }
  return out;
}

bool cell_has_content(const RgbImage& frame, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1,
                      float bg) {
  x1 = std::min(x1, frame.width());
  y1 = std::min(y1, frame.height());
  if (I64{y0} + 16 >= I64{y1} || I64{x0} + 16 >= I64{x1}) return false;
  std::size_t samples = 0;
  std::size_t differing = 0;
  for (I64 y = I64{y0} + 8; y < I64{y1} - 8; y += 8) {
    for (I64 x = I64{x0} + 8; x < I64{x1} - 8; x += 8) {
      ++samples;
      if (std::fabs(luma(at(frame, x, y)) - bg) > 20.0F) ++differing;
    }
  }
  return samples > 0 && static_cast<float>(differing) / static_cast<float>(samples) > 0.15F;
}

bool cell_has_detail(const RgbImage& frame, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
  x1 = std::min(x1, frame.width());
  y1 = std::min(y1, frame.height());
  if (I64{y0} + 24 >= I64{y1} || I64{x0} + 24 >= I64{x1}) return false;
  const float reference = luma(at(frame, I64{x0} + 8, I64{y0} + 8));
  for (I64 y = I64{y0} + 12; y + 12 < I64{y1}; y += 12) {
    for (I64 x = I64{x0} + 12; x + 12 < I64{x1}; x += 12) {
      if (std::fabs(luma(at(frame, x, y)) - reference) >= 28.0F) return true;
    }
  }
  return false;
}

std::vector<Rect> grid_in_region(const RgbImage& frame, std::uint32_t rx0, std::uint32_t rx1, std::uint32_t ry0,
                                 std::uint32_t ry1, float bg) {
  const I64 x0 = rx0;
  const I64 x1 = std::min<I64>(rx1, width_of(frame));
  const I64 y0 = ry0;
  const I64 y1 = std::min<I64>(ry1, height_of(frame));
  if (x1 - x0 < 320 || y1 - y0 < 220) return {};
  const I64 cs = (x1 - x0) / 96;
  I64 top = y0;
  for (I64 y = y0 + 10; y < std::min(y0 + (y1 - y0) * 2 / 25, y1 - 2); ++y) {
    if (row_edge_share(frame, y, x0, x1, cs, 12) >= 0.85F) top = y + 1;
  }
  I64 bottom = y1;
  const I64 limit = top + (y1 - y0) * 21 / 25;
  for (I64 y = y1 - 11; y >= limit && y1 - 10 > limit; --y) {
    if (row_edge_share(frame, y, x0, x1, cs, 12) >= 0.85F) {
      bottom = y + 1;
      break;
    }
  }
  if (bottom - top < 220) return {};
  const I64 rs = (bottom - top) / 96;
  std::optional<Fit> fit = fit_grid(frame, x0, x1, top, bottom, rs, cs, 20, 0.55F);
  if (!fit) fit = fit_grid(frame, x0, x1, top, bottom, rs, cs, 4, 0.85F);
  if (!fit) return {};

  const auto columns = static_cast<I64>(fit->columns.size()) - 1;
  const float cw = static_cast<float>(x1 - x0) / static_cast<float>(columns);
  std::vector<Rect> tiles;
  for (std::size_t r = 0; r + 1 < fit->rows.size(); ++r) {
    const I64 row_top = fit->rows[r];
    const I64 row_end = fit->rows[r + 1];
    if (row_top + 16 >= row_end) continue;
    const I64 hr = row_end - row_top;
    I64 first = -1;
    I64 last = -1;
    for (I64 x = x0; x < x1; ++x) {
      const std::size_t count = steps(row_top + 6, row_end - 6, 4);
      const bool content = count > 0 && mostly_content(count, [&](std::size_t k) {
        return at(frame, x, row_top + 6 + static_cast<I64>(k) * 4);
      }, bg, 12);
      if (!content) continue;
      if (first < 0) first = x;
      last = x + 1;
    }
    I64 span_start = x0;
    I64 span_end = x1;
    if (first >= 0 && first + 16 < last) {
      span_start = first;
      span_end = last;
    }
    const I64 span = span_end - span_start;
    const I64 d = std::max<I64>(round_half_away(static_cast<float>(span) / cw), 1);
    const auto u = [](I64 v) { return static_cast<std::uint32_t>(v); };
    const bool partial = d < columns && std::fabs(static_cast<float>(span) - static_cast<float>(d) * cw) <= 0.15F * cw &&
                         !cell_has_detail(frame, u(x0), u(span_start), u(row_top), u(row_end)) &&
                         !cell_has_detail(frame, u(span_end), u(x1), u(row_top), u(row_end)) &&
                         span_end + 30 < x1 && x0 + 30 < span_start &&
                         std::fabs(static_cast<float>(span_start + span_end) / 2.0F -
                                   static_cast<float>(x0 + x1) / 2.0F) <= 40.0F;
    if (partial) {
      for (I64 i = 0; i < d; ++i) {
        const I64 left = span_start + i * span / d;
        const I64 right = span_start + (i + 1) * span / d;
        if (in_ratio(static_cast<float>(right - left), static_cast<float>(hr), 0.9F, 2.4F)) {
          tiles.push_back(rect_of(left, row_top, right - left, hr));
        }
      }
      continue;
    }
    for (std::size_t c = 0; c + 1 < fit->columns.size(); ++c) {
      const I64 c0 = fit->columns[c];
      const I64 c1 = fit->columns[c + 1];
      if (!in_ratio(static_cast<float>(c1 - c0), static_cast<float>(hr), 0.9F, 2.4F)) continue;
      if (cell_has_content(frame, u(c0), u(c1), u(row_top), u(row_end), bg) ||
          cell_has_detail(frame, u(c0), u(c1), u(row_top), u(row_end))) {
        tiles.push_back(rect_of(c0, row_top, c1 - c0, hr));
      }
    }
  }
  return tiles;
}

std::vector<Rect> grid_tiles(const RgbImage& frame, float bg) {
  const I64 w = width_of(frame);
  const I64 h = height_of(frame);
  const I64 g = w >= 256 ? w / 128 : 1;
  const std::size_t row_samples = steps(0, w, g);
  std::vector<std::uint8_t> content_rows(static_cast<std::size_t>(h));
  for (I64 y = 0; y < h; ++y) {
    content_rows[static_cast<std::size_t>(y)] =
        row_samples > 0 && mostly_content(row_samples, [&](std::size_t k) { return at(frame, static_cast<I64>(k) * g, y); }, bg, 4);
  }
  I64 top = -1;
  I64 bottom = -1;
  for (I64 y = 0; y < h;) {
    if (content_rows[static_cast<std::size_t>(y)] == 0) {
      ++y;
      continue;
    }
    const I64 start = y;
    while (y < h && content_rows[static_cast<std::size_t>(y)] != 0) ++y;
    if (y - start > 54) {
      if (top < 0) top = start;
      bottom = y;
    }
  }
  if (top < 0 || bottom - top < 220) {
    top = 0;
    bottom = h;
  }
  I64 left = 0;
  I64 right = w;
  const I64 hx = bottom - top;
  if (hx >= 220) {
    const I64 step = hx / 96;
    const std::size_t column_samples = steps(top, bottom, step);
    I64 first = -1;
    I64 last = -1;
    for (I64 x = 0; x < w; ++x) {
      const bool content = mostly_content(column_samples, [&](std::size_t k) {
        return at(frame, x, top + static_cast<I64>(k) * step);
      }, bg, 10);
      if (!content) continue;
      if (first < 0) first = x;
      last = x + 1;
    }
    left = first < 0 ? 0 : first;
    right = first < 0 ? 0 : last;
    if (right - left >= 320) {
      std::vector<Rect> found = grid_in_region(frame, static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(right),
                                               static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(bottom), bg);
      if (found.size() > 3) return found;
    }
  }
  if (left == 0 && right == w && top == 0 && bottom == h) return {};
  return grid_in_region(frame, 0, static_cast<std::uint32_t>(w), 0, static_cast<std::uint32_t>(h), bg);
}

std::vector<Rect> layout_tiles(const RgbImage& frame, float bg) {
  const I64 w = width_of(frame);
  const I64 h = height_of(frame);
  if (w < 240 || h < 180) return {};

  // Rows of background: the gaps between bands of tiles.
  const I64 s = w / 96;
  const std::size_t row_samples = steps(0, w, s);
  std::vector<std::uint8_t> row_mask(static_cast<std::size_t>(h));
  for (I64 y = 0; y < h; ++y) {
    row_mask[static_cast<std::size_t>(y)] =
        line_test(row_samples, [&](std::size_t k) { return at(frame, static_cast<I64>(k) * s, y); }, bg, 0.45F, 0.85F);
  }
  const std::vector<Segment> bands = long_runs(row_mask, static_cast<std::size_t>(std::max<I64>(60, h / 8)));
  if (bands.empty()) {
    std::vector<Rect> grid = grid_tiles(frame, bg);
    return grid.size() >= 4 ? grid : std::vector<Rect>{};
  }

  // Columns of background through every band: where the gallery's columns lie.
  std::vector<std::uint32_t> band_rows;
  for (const Segment& band : bands) {
    const I64 t = std::max<I64>(1, (I64{band.end} - band.start) / 24);
    for (I64 y = band.start; y < band.end; y += t) band_rows.push_back(static_cast<std::uint32_t>(y));
  }
  const auto min_columns = static_cast<std::size_t>(std::max<I64>(96, w / 7));
  std::vector<std::uint8_t> column_mask(static_cast<std::size_t>(w));
  for (I64 x = 0; x < w; ++x) {
    column_mask[static_cast<std::size_t>(x)] =
        line_test(band_rows.size(), [&](std::size_t k) { return at(frame, x, band_rows[k]); }, bg, 0.3F, 0.85F);
  }
  const std::vector<Segment> global = long_runs(column_mask, min_columns);

  std::vector<Rect> tiles;
  bool too_wide = false;
  std::vector<std::uint8_t> band_mask(static_cast<std::size_t>(w));
  for (const Segment& band : bands) {
    const auto hb = static_cast<float>(band.end - band.start);
    const I64 t = std::max<I64>(1, (I64{band.end} - band.start) / 48);
    const std::size_t count = steps(band.start, band.end, t);
    for (I64 x = 0; x < w; ++x) {
      band_mask[static_cast<std::size_t>(x)] =
          line_test(count, [&](std::size_t k) { return at(frame, x, band.start + static_cast<I64>(k) * t); }, bg, 0.45F, 0.85F);
    }
    const std::vector<Segment> own = long_runs(band_mask, min_columns);
    std::vector<Segment> candidates;
    if (global.size() < 2) {
      candidates = own;
    } else {
      std::vector<Segment> filtered;
      for (const Segment& seg : own) {
        if (in_ratio(static_cast<float>(seg.end - seg.start), hb, 0.75F, 2.7F)) filtered.push_back(seg);
      }
      // A last row holding fewer tiles, centred under the full rows.
      const bool centred_row =
          !filtered.empty() && filtered.size() < global.size() &&
          I64{filtered.front().start} > I64{global.front().start} + 24 &&
          I64{filtered.back().end} + 24 < I64{global.back().end} &&
          std::fabs(static_cast<float>(filtered.front().start + filtered.back().end) / 2.0F -
                    static_cast<float>(global.front().start + global.back().end) / 2.0F) <= 40.0F &&
          !cell_has_content(frame, global.front().start, filtered.front().start, band.start, band.end, bg) &&
          !cell_has_content(frame, filtered.back().end, global.back().end, band.start, band.end, bg);
      if (centred_row) {
        candidates = std::move(filtered);
      } else {
        for (const Segment& seg : global) {
          if (cell_has_content(frame, seg.start, seg.end, band.start, band.end, bg)) candidates.push_back(seg);
        }
      }
    }
    for (const Segment& seg : candidates) {
      const float ratio = static_cast<float>(seg.end - seg.start) / std::max(hb, 1.0F);
      if (ratio >= 0.75F && ratio <= 2.7F) {
        tiles.push_back(rect_of(seg.start, band.start, I64{seg.end} - seg.start, I64{band.end} - band.start));
      } else if (ratio > 2.7F) {
        too_wide = true;
      }
    }
  }

  return settle_layout(std::move(tiles), too_wide, frame.width(), frame.height(),
                       [&] { return grid_tiles(frame, bg); });
}

std::vector<Rect> settle_layout(std::vector<Rect> tiles, bool too_wide, std::uint32_t width, std::uint32_t height,
                                const std::function<std::vector<Rect>()>& grid) {
  if (tiles.size() >= 2) {
    float covered = 0;
    float min_w = tiles[0].w, max_w = tiles[0].w, min_h = tiles[0].h, max_h = tiles[0].h;
    for (const Rect& r : tiles) {
      covered += area(r);
      min_w = std::min(min_w, r.w);
      max_w = std::max(max_w, r.w);
      min_h = std::min(min_h, r.h);
      max_h = std::max(max_h, r.h);
    }
    const bool coverage = covered >= static_cast<float>(width) * static_cast<float>(height) * 0.25F;
    const bool uniform = min_w > 0 && min_h > 0 && max_w <= 1.35F * min_w && max_h <= 1.35F * min_h;
    if (!coverage || !uniform) tiles.clear();
    if (coverage && uniform && !too_wide) return tiles;
  }
  std::vector<Rect> found = grid();
  if (found.size() >= 4 && found.size() > tiles.size()) return found;
  return tiles.size() >= 2 ? tiles : std::vector<Rect>{};
}

std::vector<GridCells> grid_boundaries(std::span<const float> profile, std::int64_t start, std::int64_t length,
                                       std::uint32_t lo, std::uint32_t hi, float peak) {
  return periodic(profile, start, length, lo, hi, peak);
}

// ---- Per-tile measures ---------------------------------------------------------------------------

float border_score(const RgbImage& frame, const Rect& rect, float bg) {
  const I64 w = width_of(frame);
  const I64 h = height_of(frame);
  const auto floor_in = [](float v, I64 limit) {
    const double f = std::floor(static_cast<double>(v));
    return !(f > 0) ? I64{0} : (f >= static_cast<double>(limit) ? limit : static_cast<I64>(f));
  };
  const auto ceil_in = [](float v, I64 limit) {
    const double c = std::ceil(static_cast<double>(v));
    if (std::isnan(c)) return I64{0};
    return c >= static_cast<double>(limit) ? limit : (c < -1e15 ? I64{-1000000000} : static_cast<I64>(c));
  };
  const I64 x0 = floor_in(rect.x, w);
  const I64 y0 = floor_in(rect.y, h);
  const I64 x1 = ceil_in(rect.x + rect.w, w);
  const I64 y1 = ceil_in(rect.y + rect.h, h);
  if (x0 + 8 >= x1 || y0 + 8 >= y1) return 0;

  const auto inside = [&](I64 x, I64 y) { return x >= 0 && y >= 0 && x < w && y < h; };
  const auto hit = [&](I64 px, I64 py, I64 ox, I64 oy) {
    for (I64 k = 0; k <= 5; ++k) {
      const I64 x = px - k * ox;
      const I64 y = py - k * oy;
      if (inside(x, y) && vivid(at(frame, x, y))) return true;
    }
    for (I64 k = 1; k <= 5; ++k) {
      const I64 x = px + k * ox;
      const I64 y = py + k * oy;
      if (!inside(x, y)) return false;
      const std::uint8_t* p = at(frame, x, y);
      if (background_like(p, bg)) return false;
      if (vivid(p)) return true;
    }
    return false;
  };
  const auto side = [&](bool horizontal, I64 fixed, I64 ox, I64 oy) {
    const I64 from = horizontal ? x0 + 4 : y0 + 4;
    const I64 below = horizontal ? x1 - 4 : y1 - 4;
    std::size_t positions = 0;
    std::size_t hits = 0;
    for (I64 v = from; v < below; v += 4) {
      ++positions;
      if (horizontal ? hit(v, fixed, ox, oy) : hit(fixed, v, ox, oy)) ++hits;
    }
    return positions == 0 ? 0.0F : static_cast<float>(hits) / static_cast<float>(positions);
  };
  return std::min({side(true, y0, 0, -1), side(true, y1 - 1, 0, 1), side(false, x0, -1, 0), side(false, x1 - 1, 1, 0)});
}

std::optional<RgbImage> scaled_cut(const RgbImage& frame, const Rect& rect, std::uint32_t width, std::uint32_t height) {
  const auto clamp_index = [](float v, std::uint32_t limit) {
    return !(v > 0.0F) ? 0U : (v >= static_cast<float>(limit) ? limit : static_cast<std::uint32_t>(v));
  };
  const std::uint32_t left = clamp_index(std::floor(rect.x), frame.width());
  const std::uint32_t top = clamp_index(std::floor(rect.y), frame.height());
  const std::uint32_t right = clamp_index(std::ceil(rect.x + rect.w), frame.width());
  const std::uint32_t bottom = clamp_index(std::ceil(rect.y + rect.h), frame.height());
  if (left >= right || top >= bottom) return std::nullopt;
  if (width == 0 || height == 0) return RgbImage::filled(width, height, 0, 0, 0);
  const std::uint32_t cut_w = right - left;
  const std::uint32_t cut_h = bottom - top;
  const float scale_x = static_cast<float>(cut_w) / static_cast<float>(width);
  const float scale_y = static_cast<float>(cut_h) / static_cast<float>(height);
  const float max_x = static_cast<float>(cut_w - 1);
  const float max_y = static_cast<float>(cut_h - 1);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3);
  std::size_t at_byte = 0;
  for (std::uint32_t i = 0; i < height; ++i) {
    const float y = std::clamp(scale_y * (static_cast<float>(i) + 0.5F) - 0.5F, 0.0F, max_y);
    const auto y0 = static_cast<std::uint32_t>(std::floor(y));
    const std::uint32_t y1 = std::min(y0 + 1, cut_h - 1);
    const float fy = y - static_cast<float>(y0);
    for (std::uint32_t j = 0; j < width; ++j) {
      const float x = std::clamp(scale_x * (static_cast<float>(j) + 0.5F) - 0.5F, 0.0F, max_x);
      const auto x0 = static_cast<std::uint32_t>(std::floor(x));
      const std::uint32_t x1 = std::min(x0 + 1, cut_w - 1);
      const float fx = x - static_cast<float>(x0);
      const std::uint8_t* p00 = frame.pixel(left + x0, top + y0);
      const std::uint8_t* p10 = frame.pixel(left + x1, top + y0);
      const std::uint8_t* p01 = frame.pixel(left + x0, top + y1);
      const std::uint8_t* p11 = frame.pixel(left + x1, top + y1);
      for (int c = 0; c < 3; ++c) {
        const float v = (1 - fx) * (1 - fy) * static_cast<float>(p00[c]) + fx * (1 - fy) * static_cast<float>(p10[c]) +
                        (1 - fx) * fy * static_cast<float>(p01[c]) + fx * fy * static_cast<float>(p11[c]);
        const float rounded = std::round(v);
        out[at_byte++] = !(rounded > 0.0F) ? 0 : (rounded >= 255.0F ? 255 : static_cast<std::uint8_t>(rounded));
      }
    }
  }
  return *RgbImage::from_bytes(std::move(out), width, height);
}

bool camera_on(const RgbImage& frame, const Rect& rect) {
  const std::optional<RgbImage> cut =
      scaled_cut(frame, {rect.x + 0.08F * rect.w, rect.y + 0.08F * rect.h, 0.84F * rect.w, 0.7F * rect.h}, 24, 16);
  if (!cut) return false;
  const RgbImage& small = *cut;
  float sum = 0;
  std::size_t flat = 0;
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x + 1 < 24; ++x) {
      const std::uint8_t* a = small.pixel(x, y);
      const std::uint8_t* b = small.pixel(x + 1, y);
      const float e = static_cast<float>(std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2])) / 3.0F;
      sum += e;
      if (e < 2.0F) ++flat;
    }
  }
  return sum / 368.0F > 5.5F && static_cast<float>(flat) / 368.0F < 0.62F;
}

float blue_tint(const RgbImage& frame, const Rect& rect) {
  const I64 w = width_of(frame);
  const I64 h = height_of(frame);
  const auto clamp_to = [](double v, I64 limit) {
    return !(v > 0) ? I64{0} : (v >= static_cast<double>(limit) ? limit : static_cast<I64>(v));
  };
  const I64 x0 = clamp_to(std::floor(rect.x + 0.08F * rect.w), w);
  const I64 y0 = clamp_to(std::floor(rect.y + 0.08F * rect.h), h);
  const I64 x1 = clamp_to(std::ceil(rect.x + 0.92F * rect.w), w);
  const I64 y1 = clamp_to(std::ceil(rect.y + 0.85F * rect.h), h);
  if (x0 + 8 >= x1 || y0 + 8 >= y1) return 0;
  const I64 sx = std::max<I64>(1, (x1 - x0) / 24);
  const I64 sy = std::max<I64>(1, (y1 - y0) / 16);
  double sum = 0;
  std::size_t samples = 0;
  for (I64 y = y0; y < y1; y += sy) {
    for (I64 x = x0; x < x1; x += sx) {
      const std::uint8_t* p = at(frame, x, y);
      sum += static_cast<int>(p[2]) - static_cast<int>(p[0]);
      ++samples;
    }
  }
  return std::max(static_cast<float>(sum / static_cast<double>(samples)), 0.0F);
}

std::uint64_t fingerprint(const RgbImage& frame, const Rect& rect) {
  const std::optional<RgbImage> cut = scaled_cut(frame, rect, 9, 8);
  if (!cut) return 0;
  const RgbImage& small = *cut;
  std::uint64_t bits = 0;
  for (std::uint32_t r = 0; r < 8; ++r) {
    for (std::uint32_t c = 0; c < 8; ++c) {
      if (luma(small.pixel(c, r)) < luma(small.pixel(c + 1, r))) bits |= std::uint64_t{1} << (r * 8 + c);
    }
  }
  return bits;
}

bool fingerprints_differ(std::uint64_t a, std::uint64_t b) { return std::popcount(a ^ b) >= 6; }

float lift_score(float lift) { return lift >= 0.12F ? std::clamp((lift - 0.08F) / 0.35F, 0.0F, 1.0F) : 0.0F; }

// ---- Tracking ------------------------------------------------------------------------------------

namespace {

std::vector<TileObservation> single_speaker(TileTracker& tracker, std::uint64_t t_ms, const RgbImage& frame,
                                            std::span<const Rect> faces, ocr::TextReader* reader) {
  if (reader == nullptr || frame.width() < 320 || frame.height() < 240) return {};
  const auto width = static_cast<float>(frame.width());
  const auto height = static_cast<float>(frame.height());
  float stage = width;
  if (faces.size() >= 2) {
    std::vector<Rect> by_area(faces.begin(), faces.end());
    std::ranges::stable_sort(by_area, [](const Rect& a, const Rect& b) { return area(a) > area(b); });
    if (area(by_area[0]) < 4.0F * area(by_area[1])) return {};
    const float right = by_area[0].x + by_area[0].w;
    for (std::size_t i = 1; i < by_area.size(); ++i) {
      if (by_area[i].x > right && by_area[i].x >= 0.72F * width) stage = std::min(stage, std::max(by_area[i].x - 4.0F, right));
    }
    stage = std::max(stage, 0.55F * width);
  }
  Rect bottom_left;
  bottom_left.w = std::min(std::clamp(0.28F * stage, 220.0F, 520.0F), stage);
  bottom_left.h = std::min(std::clamp(0.065F * height, 32.0F, 72.0F), height);
  bottom_left.y = std::max(height - bottom_left.h, 0.0F);
  Rect bottom_centre;
  bottom_centre.w = std::min(std::clamp(0.42F * stage, 280.0F, 520.0F), stage);
  bottom_centre.h = std::min(std::clamp(0.085F * height, 40.0F, 76.0F), height);
  bottom_centre.x = (stage - bottom_centre.w) / 2.0F;
  bottom_centre.y = std::max(0.945F * height - bottom_centre.h, 0.0F);
  const std::uint64_t fp = fingerprint(frame, bottom_left) ^ std::rotl(fingerprint(frame, bottom_centre), 17);

  std::optional<OcrName> name;
  if (tracker.caption && !fingerprints_differ(fp, tracker.caption->fingerprint) &&
      since(t_ms, tracker.caption->read_ms) < kNameRefreshMs) {
    name = tracker.caption->name;
  } else {
    name = ocr::read_caption_name(frame, bottom_left, *reader);
    if (!name) name = ocr::read_caption_name(frame, bottom_centre, *reader);
    tracker.caption = CaptionState{name, fp, t_ms};
  }
  if (!name) return {};
  const Rect stage_box{0, 0, stage, height};
  return {TileObservation{1, stage_box, std::move(name), 0.85F, camera_on(frame, stage_box)}};
}

}  // namespace

std::vector<TileObservation> observe_tiles(TileTracker& tracker, std::uint64_t t_ms, const RgbImage& frame,
                                           std::span<const Rect> faces, ocr::TextReader* reader) {
  const float bg = background_luma(frame);
  const std::vector<Rect> rects = layout_tiles(frame, bg);
  if (rects.empty()) return single_speaker(tracker, t_ms, frame, faces, reader);
  tracker.caption.reset();

  std::vector<float> raw;
  raw.reserve(rects.size());
  for (const Rect& r : rects) raw.push_back(border_score(frame, r, bg));
  const float med = median(raw);

  std::vector<TrackedTile> entries;
  std::vector<TileObservation> observations;
  entries.reserve(rects.size());
  observations.reserve(rects.size());
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const Rect& box = rects[i];
    const float r = raw[i];
    const Rect name_area{box.x, std::max(box.y + box.h - std::min(std::clamp(0.16F * box.h, 24.0F, 44.0F), box.h), box.y),
                         std::min(std::clamp(0.72F * box.w, 160.0F, 440.0F), box.w),
                         std::min(std::clamp(0.16F * box.h, 24.0F, 44.0F), box.h)};
    TrackedTile entry;
    entry.box = box;
    entry.fingerprint = fingerprint(frame, name_area);
    const auto match = std::ranges::find_if(tracker.tiles, [&](const TrackedTile& t) { return overlap(t.box, box) >= 0.8F; });
    if (match != tracker.tiles.end()) {
      entry.baseline = r < match->baseline ? 0.5F * match->baseline + 0.5F * r
                                           : 0.95F * match->baseline + 0.05F * std::min(r, med + 0.05F);
      entry.tile_id = match->tile_id;
      if (!fingerprints_differ(entry.fingerprint, match->fingerprint) && since(t_ms, match->read_ms) < kNameRefreshMs) {
        entry.name = match->name;
        entry.read_ms = match->read_ms;
      } else {
        entry.name = ocr::read_tile_name(frame, name_area, reader);
        entry.read_ms = t_ms;
      }
    } else {
      entry.tile_id = ++tracker.counter;
      entry.name = ocr::read_tile_name(frame, name_area, reader);
      entry.read_ms = t_ms;
      entry.baseline = std::min(med, r);
    }
    const float lift = std::max(r - std::min(med, entry.baseline), 0.0F);
    observations.push_back(TileObservation{entry.tile_id, box, entry.name, lift_score(lift), camera_on(frame, box)});
    entries.push_back(std::move(entry));
  }

  if (std::ranges::none_of(observations, [](const TileObservation& o) { return o.active_score > 0.05F; })) {
    std::vector<std::size_t> off;
    for (std::size_t i = 0; i < observations.size(); ++i) {
      if (!observations[i].camera_on) off.push_back(i);
    }
    if (off.size() >= 2) {
      std::vector<float> tints;
      for (std::size_t i : off) tints.push_back(blue_tint(frame, observations[i].bbox));
      const float m = median(tints);
      for (std::size_t k = 0; k < off.size(); ++k) {
        const float d = std::max(tints[k] - m, 0.0F);
        if (d >= 6.0F) observations[off[k]].active_score = std::clamp(0.125F * (d - 4.0F), 0.0F, 1.0F);
      }
    }
  }
  tracker.tiles = std::move(entries);
  return observations;
}

}  // namespace tavrin::vision::tiles
