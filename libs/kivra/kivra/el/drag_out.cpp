#include "kivra/el/drag_out.hpp"

#include <algorithm>
#include <cmath>

#include "kivra/render/offscreen.hpp"
#include "kivra_motion/value.hpp"

namespace kivra::drag_out {

void flatten(DragImage& picture, const std::array<float, 3>& background) {
  const std::size_t pixels = picture.rgba.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint8_t* p = &picture.rgba[i * 4];
    const float a = p[3] / 255.0F;
    for (int c = 0; c < 3; ++c) {
      const float blended = background[c] * (1.0F - a) + a * kivra_motion::value::srgb_decode(p[c] / 255.0F);
      // Rounded half away from zero, as std::lround does.
      p[c] = static_cast<std::uint8_t>(std::clamp(std::lround(kivra_motion::value::srgb_encode(blended) * 255.0F), 0L, 255L));
    }
    p[3] = 255;
  }
}

std::optional<std::string> encode_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  return render::encode_png(width, height, rgba);
}

}  // namespace kivra::drag_out
