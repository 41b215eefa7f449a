#include "kivra/platform/window_shape.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kivra/render/shader_math.hpp"

namespace kivra::platform::window_shape {

std::vector<::platform::x11::InputRect> rounded_rows(int width, int height, float radius, bool circular) {
  std::vector<::platform::x11::InputRect> rows;
  if (width <= 0 || height <= 0) return rows;
  namespace sh = render::shader;
  const sh::vec2 half(static_cast<float>(width) / 2.0F, static_cast<float>(height) / 2.0F);
  const float r = std::max(radius, 0.0F);
  // The shader's convention: a negative radius is a continuous corner.
  const sh::vec4 radii = circular ? sh::vec4(r, r, r, r) : sh::vec4(-r, -r, -r, -r);
  const auto inside = [&](int x, int y) {
    const sh::vec2 p(static_cast<float>(x) + 0.5F - half.x, static_cast<float>(y) + 0.5F - half.y);
    return sh::sd_rounded(p, half, radii) <= 0.0F;
  };
  for (int y = 0; y < height; ++y) {
    // The first kept pixel of the row; the row is symmetric about the middle.
    int inset = 0;
    while (inset < (width + 1) / 2 && !inside(inset, y)) ++inset;
    const int w = width - 2 * inset;
    if (w <= 0) continue;
    if (!rows.empty() && rows.back().x == inset && rows.back().y + rows.back().height == y) {
      ++rows.back().height;
    } else {
      rows.push_back({inset, y, w, 1});
    }
  }
  return rows;
}

std::vector<::platform::x11::InputRect> alpha_rows(const std::uint32_t* argb, int width, int height,
                                                   std::uint8_t threshold) {
  std::vector<::platform::x11::InputRect> out;
  if (argb == nullptr || width <= 0 || height <= 0) return out;
  // The previous row's runs, as indices into `out`, and this row's (x0, x1) runs.
  std::vector<std::size_t> open;
  std::vector<std::pair<int, int>> runs;
  for (int y = 0; y < height; ++y) {
    runs.clear();
    const std::uint32_t* row = argb + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    int x = 0;
    while (x < width) {
      while (x < width && (row[x] >> 24) < threshold) ++x;
      if (x == width) break;
      const int start = x;
      while (x < width && (row[x] >> 24) >= threshold) ++x;
      runs.emplace_back(start, x);
    }
    const bool same = runs.size() == open.size() &&
                      std::equal(runs.begin(), runs.end(), open.begin(), [&](const auto& run, std::size_t i) {
                        return out[i].x == run.first && out[i].x + out[i].width == run.second;
                      });
    if (same) {
      for (const std::size_t i : open) ++out[i].height;
      continue;
    }
    open.clear();
    for (const auto& [x0, x1] : runs) {
      open.push_back(out.size());
      out.push_back({x0, y, x1 - x0, 1});
    }
  }
  return out;
}

std::optional<std::string> apply_corners(void* display, unsigned long window, const Corners& corners, bool transparent,
                                         bool frameless, int width, int height, float scale) {
  if (!transparent || !frameless || !corners.rounded) return std::nullopt;
  const float s = scale > 0.0F && std::isfinite(scale) ? scale : 1.0F;
  return ::platform::x11::set_bounding_region(display, window,
                                              rounded_rows(width, height, corners.radius * s, corners.circular));
}

}  // namespace kivra::platform::window_shape
