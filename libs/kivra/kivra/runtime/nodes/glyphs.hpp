#pragma once
// Glyph and icon records of the atlas: where a cell lies in the atlas's pages, the premultiplied
// colour they are drawn in, and the instance of one glyph, icon or colour glyph image.

#include <cstdint>
#include <optional>

#include "kivra/render/instance.hpp"
#include "kivra/text/atlas.hpp"

namespace kivra::text {
class TextSystem;
}
namespace kivra::pixels {
class ImageAtlas;
}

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

// One positioned glyph as an instance: a tinted atlas mask, or a colour image that keeps its own
// colours under the colour's alpha; none when the image finds no room in the image atlas.
std::optional<render::Instance> glyph_or_image(const text::atlas::GlyphQuad& quad, const text::TextSystem& text,
                                               pixels::ImageAtlas& images, const render::Vec4& colour,
                                               const render::Vec4& clip, const render::Vec4& fade);

}  // namespace paint_helpers

}  // namespace kivra::runtime
