#pragma once
// Where an emitted glyph lands: a whole pixel and the subpixel phase its mask is rasterised at,
// and the ink level of a text colour. The text system's emission uses them for every glyph.

#include <cstdint>

#include "kivra/render/color.hpp"

namespace kivra::text::glyph_emit {

struct Phase {
  std::int64_t px = 0;
  std::int64_t py = 0;
  std::uint8_t x_frac = 0;  // 1/60 px
  std::uint8_t y_frac = 0;  // 1/4 px
  friend bool operator==(const Phase&, const Phase&) = default;
};
// Phases per pixel at a size: more at small sizes, where a phase is a larger share of a stem.
std::uint32_t subpixel_steps(float size_px);
// x is floored onto the size's phase grid and y rounded; the paint offset moves both by whole
// quarter pixels.
Phase phase(float x, float y, float size_px, float offset_x, float offset_y);
// 0 for black to 4 for white, from the colour's luma.
std::uint8_t ink_level(const color::Color& c);

}  // namespace kivra::text::glyph_emit
