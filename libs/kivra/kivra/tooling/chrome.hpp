#pragma once
// The model of the macOS window chrome that the tooling draws and checks against: the title-bar
// inset and the three traffic lights.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kivra::tooling {

// A rectangle in points.
struct ChromeRect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  friend bool operator==(const ChromeRect&, const ChromeRect&) = default;
};

struct TrafficLightOrigin {
  float x = 0;
  float y = 0;
  friend bool operator==(const TrafficLightOrigin&, const TrafficLightOrigin&) = default;
};

// An app's window chrome: the lights at a custom origin, or the standard ones, or none.
struct Chrome {
  std::optional<TrafficLightOrigin> traffic_light_origin;
  bool traffic_lights = false;

  bool has_traffic_lights() const { return traffic_light_origin || traffic_lights; }
  // 0 without lights, the custom x + 60, else 67.
  float titlebar_inset() const;
  // Three 14 × 14 boxes 23 points apart from the origin, (7, 6) by default; none without lights.
  std::optional<std::array<ChromeRect, 3>> traffic_light_rects() const;
};

}  // namespace kivra::tooling

namespace kivra::tooling::headless {

// Paints the three lights and the outline of their zone into RGBA pixels (rows without padding)
// at the scale; pixels outside the image are left alone, and so is every alpha value.
void paint_traffic_lights(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                          const std::array<ChromeRect, 3>& lights, float scale);

}  // namespace kivra::tooling::headless
