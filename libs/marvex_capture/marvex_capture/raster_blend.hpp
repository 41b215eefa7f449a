#pragma once
// The one blend every primitive ends in: source-over of straight alpha, rounded half away from
// zero. Internal to the drawing files.

#include <algorithm>
#include <cmath>

#include "marvex_capture/render.hpp"

namespace marvex_capture::render {

// Blends `colour` at `coverage` (times its own alpha) into pixel (px, py); pixels outside the
// frame or its bytes are skipped.
inline void blend_pixel(RgbaFrame& frame, std::uint32_t px, std::uint32_t py, Colour colour, float coverage) {
  if (px >= frame.width || py >= frame.height) return;
  const std::size_t at = (std::size_t(py) * frame.width + px) * 4;
  if (at + 4 > frame.rgba.size()) return;
  const float a = std::clamp(coverage * static_cast<float>(colour >> 24) / 255, 0.0f, 1.0f);
  if (!(a > 0)) return;
  std::uint8_t* p = &frame.rgba[at];
  const float d = static_cast<float>(p[3]) / 255;
  const float o = a + d * (1 - a);
  for (int c = 0; c < 3; ++c) {
    const float src = static_cast<float>((colour >> (8 * c)) & 0xFF);
    const float v = (src * a + static_cast<float>(p[c]) * d * (1 - a)) / o;
    p[c] = static_cast<std::uint8_t>(std::min(std::round(v), 255.0f));
  }
  p[3] = static_cast<std::uint8_t>(std::min(std::round(o * 255), 255.0f));
}

}  // namespace marvex_capture::render
