// The contact sheet: up to 12 key frames in justified rows on a dark background, each tile with
// its number badge.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "marvex_capture/render.hpp"

namespace marvex_capture::render {

namespace {

constexpr std::size_t kMaxTiles = 12;
constexpr float kSpacing = 6;
constexpr std::uint8_t kBackground[4] = {0x1C, 0x1D, 0x22, 0xFF};

RgbaFrame background_frame(std::uint32_t width, std::uint32_t height, std::uint64_t t) {
  RgbaFrame out;
  out.width = width;
  out.height = height;
  out.t = t;
  out.rgba.resize(std::size_t(width) * height * 4);
  for (std::size_t i = 0; i < out.rgba.size(); i += 4) std::copy_n(kBackground, 4, &out.rgba[i]);
  return out;
}

// The cost of one split of the tiles into rows, as the row search weighs it.
struct SheetSearch {
  std::span<const float> a;
  float target = 1.25f, wanted_row = 1, mean = 1;
  float best_cost = std::numeric_limits<float>::infinity();
  std::vector<SheetRow> best, current;

  float cost() const {
    const std::size_t n = a.size(), k = current.size();
    std::array<float, kMaxTiles> sums{};
    for (std::size_t r = 0; r < k; ++r) {
      for (std::size_t i = current[r].first; i < current[r].second; ++i) sums[r] += a[i];
    }
    float inverse = 0;
    for (std::size_t r = 0; r < k; ++r) inverse += 1 / sums[r];
    const float q = 1 / inverse;
    const float shape = std::log(q / target);
    float total = 1.8f * shape * shape;

    std::array<float, kMaxTiles> area{}, logs{}, width_share{};
    float mean_log = 0;
    for (std::size_t r = 0; r < k; ++r) {
      for (std::size_t i = current[r].first; i < current[r].second; ++i) {
        area[i] = a[i] / (sums[r] * sums[r]);
        logs[i] = std::log(area[i]);
        mean_log += logs[i];
        width_share[i] = std::min(q, 1.0f) * a[i] / sums[r];
      }
    }
    mean_log /= static_cast<float>(n);
    float spread = 0;
    for (std::size_t i = 0; i < n; ++i) spread += (logs[i] - mean_log) * (logs[i] - mean_log);
    total += 8 * spread / static_cast<float>(n);

    std::array<float, kMaxTiles> sorted = area;
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
    const float med = std::max(sorted[(n - 1) / 2] + sorted[n / 2], 0.000001f) * 0.5f;
    for (std::size_t i = 0; i < n; ++i) {
      const float rho = area[i] / med;
      if (rho < 0.58f) total += 18 * ((0.58f - rho) / 0.58f) * ((0.58f - rho) / 0.58f);
      if (rho > 2.3f) total += 4 * ((rho - 2.3f) / 2.3f) * ((rho - 2.3f) / 2.3f);
      if (width_share[i] < 0.16f) total += 8 * ((0.16f - width_share[i]) / 0.16f) * ((0.16f - width_share[i]) / 0.16f);
    }
    if (k > 4) total += 2.5f * static_cast<float>(k - 4);
    float mean_row = 0;
    for (std::size_t r = 0; r < k; ++r) {
      const auto len = static_cast<float>(current[r].second - current[r].first);
      if (len > 4 && mean > 0.75f) total += 2 * (len - 4);
      if (len > 3 && mean > 1.15f) total += 2 * (len - 3);
      mean_row += std::log(sums[r]);
    }
    mean_row /= static_cast<float>(k);
    float balance = 0, aim = 0;
    for (std::size_t r = 0; r < k; ++r) {
      const float l = std::log(sums[r]);
      balance += (l - mean_row) * (l - mean_row);
      aim += std::log(sums[r] / wanted_row) * std::log(sums[r] / wanted_row);
    }
    total += 0.6f * balance / static_cast<float>(k) + 0.4f * aim / static_cast<float>(k);
    float tie = 0;
    for (std::size_t r = 0; r < k; ++r) {
      tie += static_cast<float>(r) * static_cast<float>(current[r].second - current[r].first) * 0.0001f;
    }
    return total + tie;
  }

  void search(std::size_t p) {
    const std::size_t n = a.size();
    if (p == n) {
      const float c = cost();
      if (c < best_cost) best_cost = c, best = current;
      return;
    }
    const std::size_t left = n - p;
    if (a[p] >= 1.85f) {
      current.emplace_back(p, p + 1);
      search(p + 1);
      current.pop_back();
    }
    for (std::size_t len = 2; len <= std::min<std::size_t>(left, 6); ++len) {
      current.emplace_back(p, p + len);
      search(p + len);
      current.pop_back();
    }
  }
};

std::vector<float> aspects_of(std::span<const std::pair<std::uint32_t, std::uint32_t>> sizes) {
  std::vector<float> out;
  for (std::size_t i = 0; i < std::min(sizes.size(), kMaxTiles); ++i) {
    const float w = static_cast<float>(std::max<std::uint32_t>(sizes[i].first, 1));
    const float h = static_cast<float>(std::max<std::uint32_t>(sizes[i].second, 1));
    out.push_back(std::clamp(w / h, 0.25f, 4.5f));
  }
  return out;
}

}  // namespace

std::vector<SheetRow> sheet_rows(std::span<const float> aspects) {
  SheetSearch s;
  s.a = aspects.first(std::min(aspects.size(), kMaxTiles));
  const std::size_t n = s.a.size();
  if (n == 0) return {};
  float sum = 0;
  for (const float v : s.a) sum += v;
  s.mean = sum / static_cast<float>(n);
  s.target = s.mean < 0.7f ? 1.05f : 1.25f;
  s.wanted_row = std::max(std::sqrt(s.target * sum), s.mean);
  s.current.reserve(n);
  s.search(0);
  return s.best;
}

std::vector<float> row_aspects(std::span<const float> aspects, std::span<const SheetRow> rows) {
  std::vector<float> out;
  for (const auto& [start, end] : rows) {
    float sum = 0;
    for (std::size_t i = start; i < end; ++i) sum += aspects[i];
    out.push_back(std::max(sum, 0.1f));
  }
  return out;
}

SheetLayout contact_sheet_layout(std::span<const std::pair<std::uint32_t, std::uint32_t>> sizes) {
  SheetLayout layout;
  const auto a = aspects_of(sizes);
  const std::size_t n = a.size();
  if (n == 0) {
    layout.width = 640, layout.height = 360;
    return layout;
  }
  std::vector<SheetRow> rows;
  if (n == 1) {
    rows = {{0, 1}};
  } else if (n == 2) {
    if (a[0] + a[1] <= 3.6f) rows = {{0, 2}};
    else rows = {{0, 1}, {1, 2}};
  } else {
    rows = sheet_rows(a);
  }
  const auto row_a = row_aspects(a, rows);
  float inverse = 0;
  for (const float v : row_a) inverse += 1 / v;
  const float q = 1 / std::max(inverse, 0.01f);
  float natural = 0;
  for (const auto& [start, end] : rows) {
    float w = kSpacing * static_cast<float>(end - start - 1);
    for (std::size_t i = start; i < end; ++i) w += static_cast<float>(sizes[i].first);
    natural = std::max(natural, w);
  }
  const float w0 = std::max(natural, sizes.size() == 1 ? 640.0f : 960.0f);
  const float width = q >= 1 ? std::min(w0, 1588.0f) : std::min(q * 1588, w0);
  float content_height = kSpacing * static_cast<float>(rows.size() - 1);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const float tiles = static_cast<float>(rows[r].second - rows[r].first);
    content_height += std::max(width - kSpacing * (tiles - 1), 32.0f) / row_a[r];
  }
  float sw = width + 12;
  const float sh = content_height + 12;
  float f = 1;
  if (std::max(sw, sh) > 1600) f = std::min(1600 / std::max(sw, sh), 1.0f);
  if (sw * sh > 1560000) f = std::min(f, std::sqrt(1560000 / (sw * sh)));
  if (f < 1) sw = std::max(sw * f - 12, 64.0f) + 12;
  const auto final_width = static_cast<std::uint32_t>(std::max(std::round(sw), 64.0f));
  const float cw = static_cast<float>(final_width) - 12;

  std::uint32_t height = 12 + static_cast<std::uint32_t>(kSpacing) * static_cast<std::uint32_t>(rows.size() - 1);
  float y = kSpacing;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto [start, end] = rows[r];
    const float avail = std::max(cw - kSpacing * static_cast<float>(end - start - 1), 0.0f);
    const float row_height = std::max(std::round(std::max(avail, 1.0f) / row_a[r]), 1.0f);
    float c0 = 0;
    for (std::size_t i = start; i < end; ++i) {
      const float c1 = c0 + a[i];
      const float x_start = std::round(c0 / row_a[r] * avail);
      const float x_end = i + 1 == end ? avail : std::round(c1 / row_a[r] * avail);
      const float j = static_cast<float>(i - start);
      layout.tiles.push_back({i, {x_start + kSpacing + kSpacing * j, y, std::max(x_end - x_start, 1.0f), row_height}});
      c0 = c1;
    }
    y += row_height + kSpacing;
    height += static_cast<std::uint32_t>(row_height);
  }
  layout.width = final_width;
  layout.height = height;
  return layout;
}

RgbaFrame render_contact_sheet_for_duration(std::uint64_t duration_ms, std::span<const KeyframePair> pairs) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  for (const auto& [keyframe, frame] : pairs) sizes.emplace_back(frame.width, frame.height);
  const auto layout = contact_sheet_layout(sizes);
  RgbaFrame sheet = background_frame(layout.width, layout.height, duration_ms);
  for (const auto& tile : layout.tiles) {
    const auto& [keyframe, frame] = pairs[tile.pair];
    blit_scaled(sheet, frame, tile.rect, 0);
    draw_number_badge(sheet, tile.rect, keyframe, frame.badge_right, 0.9f);
  }
  return sheet;
}

}  // namespace marvex_capture::render
