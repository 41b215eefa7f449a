#pragma once
// Where an emitted glyph lands: a whole pixel and the subpixel phase its mask is rasterised at,
// and the ink level of a text colour. The text system's emission uses them for every glyph.

#include <cstdint>
#include <span>

#include "kivra/render/color.hpp"
#include "kivra/text/atlas.hpp"

namespace kivra::text::engine {
struct Face;
}  // namespace kivra::text::engine

namespace kivra::text::glyph_emit {

// What emission needs of one glyph run.
struct RunFont {
  const engine::Face* face = nullptr;
  std::uint64_t blob_id = 0;
  std::uint32_t face_index = 0;
  std::uint64_t coords_hash = 0;
  float font_size = 0;  // layout units
  float baseline = 0;   // layout units
  std::uint16_t brush = 0;
  std::uint8_t oblique = 0;
};
// Wrapping hash × 31 + coordinate over the coordinates read as unsigned 16-bit values.
std::uint64_t coords_hash(std::span<const std::int16_t> coords);

// What became of one glyph, for the glyph cache: a mask placement it may keep, a glyph without
// ink, or something it must not remember (a colour glyph, or a glyph that could not be drawn).
struct EmitResult {
  enum class Kind : std::uint8_t { Placed, Empty, Uncached };
  Kind kind = Kind::Uncached;
  atlas::AtlasGlyph placement;
  std::uint8_t x_frac = 0;
  std::uint8_t y_frac = 0;
};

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
