#pragma once
// The builders that turn paint decisions into draw records: colour premultiplication with
// optional sRGB encoding, atlas glyphs and icons (pixel-exact where they can be), rounded
// rectangles and the rescaling of a glyph record for zoom. Pure functions of their arguments.

#include <cstdint>
#include <optional>

#include "kivra/render/instance.hpp"

namespace kivra::runtime {

namespace blend {

// A glyph or icon cell in the atlas, which is a column of pages 2048 texels tall.
struct AtlasQuad {
  render::Vec4 rect{};  // x, y, width, height
  std::optional<float> cell;  // icons: the cell size in texels
  float u = 0.0F;
  float v = 0.0F;
};
inline constexpr std::uint32_t kAtlasPageRows = 2048;

struct AtlasPlace {
  std::uint32_t page = 0;
  float row = 0.0F;
};
AtlasPlace atlas_place(float v);

// The premultiplied colour at `opacity`; with `srgb` red, green and blue are encoded first.
render::Vec4 premul(const render::Vec4& color, bool srgb, float opacity);
render::Instance glyph(const AtlasQuad& quad, const render::Vec4& color, const render::Vec4& clip,
                       const render::Vec4& fade);
// An icon of drawn size `size` at (x, y), turned by `rotation` radians.
render::Instance icon_inst(const AtlasQuad& quad, float x, float y, const render::Vec4& color, const render::Vec4& clip,
                           const render::Vec4& fade, float size, float rotation);

}  // namespace blend

namespace paint_helpers {

render::Instance rect_inst(const render::Vec4& rect, const render::Vec4& color, const render::Vec4& clip,
                           const render::Vec4& fade, float radius);
// Moves and scales a glyph record by `factor` about `source` onto `target`.
render::Instance zoom_glyph(const render::Instance& record, float target_x, float target_y, float source_x,
                            float source_y, float factor);

}  // namespace paint_helpers

}  // namespace kivra::runtime
