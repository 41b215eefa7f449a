#include "kivra/el/drag_out.hpp"

#include <algorithm>
#include <cmath>

#include "kivra/render/offscreen.hpp"

namespace kivra::drag_out {

namespace {

float linear_of(float v) { return v <= 0.04045F ? v / 12.92F : std::pow((v + 0.055F) / 1.055F, 2.4F); }
float srgb_of(float v) { return v <= 0.0031308F ? 12.92F * v : 1.055F * std::pow(v, 1.0F / 2.4F) - 0.055F; }

}  // namespace

void flatten(DragImage& picture, const std::array<float, 3>& background) {
  const std::size_t pixels = picture.rgba.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint8_t* p = &picture.rgba[i * 4];
    const float a = p[3] / 255.0F;
    for (int c = 0; c < 3; ++c) {
      const float blended = background[c] * (1.0F - a) + a * linear_of(p[c] / 255.0F);
      // Rounded half away from zero, as std::lround does.
      p[c] = static_cast<std::uint8_t>(std::clamp(std::lround(srgb_of(blended) * 255.0F), 0L, 255L));
    }
    p[3] = 255;
  }
}

std::optional<std::string> encode_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  return render::encode_png(width, height, rgba);
}

}  // namespace kivra::drag_out
