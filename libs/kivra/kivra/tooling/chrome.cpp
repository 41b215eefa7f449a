#include "kivra/tooling/chrome.hpp"

#include <algorithm>
#include <cmath>

#include "base/sat_cast.hpp"

namespace kivra::tooling {

float Chrome::titlebar_inset() const {
  if (traffic_light_origin) return traffic_light_origin->x + 60.0F;
  return traffic_lights ? 67.0F : 0.0F;
}

std::optional<std::array<ChromeRect, 3>> Chrome::traffic_light_rects() const {
  if (!has_traffic_lights()) return std::nullopt;
  const TrafficLightOrigin at = traffic_light_origin.value_or(TrafficLightOrigin{7, 6});
  return std::array<ChromeRect, 3>{ChromeRect{at.x, at.y, 14, 14}, ChromeRect{at.x + 23, at.y, 14, 14},
                                   ChromeRect{at.x + 46, at.y, 14, 14}};
}

}  // namespace kivra::tooling

namespace kivra::tooling::headless {

namespace {

constexpr std::array<std::array<float, 3>, 3> kColours = {{{255, 95, 87}, {254, 188, 46}, {40, 200, 64}}};

std::uint8_t channel(float value) { return base::sat_cast<std::uint8_t>(std::min(std::round(value), 255.0F)); }

}  // namespace

void paint_traffic_lights(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                          const std::array<ChromeRect, 3>& lights, float scale) {
  if (rgba.size() < std::size_t{width} * height * 4) return;
  auto pixel = [&](std::int64_t x, std::int64_t y) -> std::uint8_t* {
    if (x < 0 || y < 0 || x >= width || y >= height) return nullptr;
    return rgba.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
  };
  for (std::size_t i = 0; i < lights.size(); ++i) {
    const ChromeRect& r = lights[i];
    const float radius = scale * r.w / 2;
    const float cx = scale * (r.x + r.w / 2);
    const float cy = scale * (r.y + r.h / 2);
    const auto x0 = base::sat_cast<std::int64_t>(cx - radius - 1);
    const auto x1 = base::sat_cast<std::int64_t>(cx + radius + 1);
    const auto y0 = base::sat_cast<std::int64_t>(cy - radius - 1);
    const auto y1 = base::sat_cast<std::int64_t>(cy + radius + 1);
    for (std::int64_t y = std::max<std::int64_t>(y0, 0); y <= std::min<std::int64_t>(y1, std::int64_t{height} - 1); ++y) {
      for (std::int64_t x = std::max<std::int64_t>(x0, 0); x <= std::min<std::int64_t>(x1, std::int64_t{width} - 1); ++x) {
        const float dx = static_cast<float>(x) + 0.5F - cx;
        const float dy = static_cast<float>(y) + 0.5F - cy;
        const float coverage = std::clamp(radius - std::sqrt(dx * dx + dy * dy) + 0.5F, 0.0F, 1.0F);
        if (!(coverage > 0)) continue;
        std::uint8_t* p = pixel(x, y);
        for (int c = 0; c < 3; ++c) p[c] = channel(kColours[i][c] * coverage + (1 - coverage) * p[c]);
      }
    }
  }
  const auto left = base::sat_cast<std::int64_t>(scale * (lights[0].x - 4));
  const auto top = base::sat_cast<std::int64_t>(scale * (lights[0].y - 4));
  const auto right = base::sat_cast<std::int64_t>(scale * (lights[2].x + lights[2].w + 4));
  const auto bottom = base::sat_cast<std::int64_t>(scale * (lights[2].y + lights[2].h + 4));
  auto outline = [&](std::int64_t x, std::int64_t y) {
    std::uint8_t* p = pixel(x, y);
    if (p == nullptr) return;
    constexpr float kKeep = 0.2F;
    p[0] = channel(kKeep * p[0]);
    p[1] = channel(kKeep * p[1] + 160);
    p[2] = channel(kKeep * p[2] + 204);
  };
  for (std::int64_t x = std::max<std::int64_t>(left, 0); x <= std::min<std::int64_t>(right, std::int64_t{width} - 1); ++x) {
    outline(x, top);
    if (bottom != top) outline(x, bottom);
  }
  for (std::int64_t y = std::max<std::int64_t>(top + 1, 0); y <= std::min<std::int64_t>(bottom - 1, std::int64_t{height} - 1); ++y) {
    outline(left, y);
    if (right != left) outline(right, y);
  }
}

}  // namespace kivra::tooling::headless
