#include "kivra/runtime/nodes/glyphs.hpp"

#include <algorithm>
#include <cmath>

#include "kivra/pixels/image_atlas.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra_motion/value.hpp"

namespace kivra::runtime {

namespace blend {

namespace {
// Every builder's clip is the given one and its fade the fade's ramps from that same clip.
void clip_and_fade(render::Instance& out, const render::Vec4& clip, const render::Vec4& fade) {
  out.clip = clip;
  out.fade = render::pack_fade(fade, clip, clip);
}

// The page word of a glyph record: the page plus one.
float glyph_page_word(std::uint32_t page) { return static_cast<float>(page + 1); }
}  // namespace

AtlasPlace atlas_place(float v) {
  const std::uint32_t page = static_cast<std::uint32_t>(v) / kAtlasPageRows;
  return AtlasPlace{page, v - static_cast<float>(page * kAtlasPageRows)};
}

render::Vec4 premul(const render::Vec4& color, bool srgb, float opacity) {
  const float a = color[3] * opacity;
  render::Vec4 c = color;
  if (srgb) {
    for (std::size_t i = 0; i < 3; ++i) c[i] = kivra_motion::value::srgb_encode(c[i]);
  }
  return {c[0] * a, c[1] * a, c[2] * a, a};
}

render::Instance glyph(const AtlasQuad& quad, const render::Vec4& color, const render::Vec4& clip,
                       const render::Vec4& fade) {
  const AtlasPlace at = atlas_place(quad.v);
  render::Instance out;
  out.rect = quad.rect;
  out.fill = color;
  out.params = {0.0F, 2.0F, glyph_page_word(at.page), 1.0F};
  out.uv = {quad.u, at.row, 0.0F, 0.0F};
  clip_and_fade(out, clip, fade);
  return out;
}

render::Instance icon_inst(const AtlasQuad& quad, float x, float y, const render::Vec4& color, const render::Vec4& clip,
                           const render::Vec4& fade, float size, float rotation) {
  const AtlasPlace at = atlas_place(quad.v);
  const float c = std::max(quad.cell.value_or(1.0F), 1.0F);
  constexpr float kNear = 1.0F / 512.0F;
  render::Instance out;
  const bool exact = rotation == 0.0F && std::fabs(x - std::round(x)) <= kNear &&
                     std::fabs(y - std::round(y)) <= kNear && std::fabs(size - c) <= kNear;
  if (exact) {
    // A zero uv width samples texels one to one.
    out.rect = {std::round(x), std::round(y), c, c};
    out.uv = {quad.u, at.row, 0.0F, 0.0F};
  } else {
    // Widened by a texel on every side, so filtered sampling reads the cell's empty border.
    const float k = size / c;
    out.rect = {x - k, y - k, size + 2 * k, size + 2 * k};
    out.uv = {quad.u - 1, at.row - 1, c + 2, c + 2};
  }
  out.fill = color;
  out.params = {rotation, 2.0F, glyph_page_word(at.page), 1.0F};
  clip_and_fade(out, clip, fade);
  return out;
}

}  // namespace blend

namespace paint_helpers {

std::optional<render::Instance> glyph_or_image(const text::atlas::GlyphQuad& quad, const text::TextSystem& text,
                                               pixels::ImageAtlas& images, const render::Vec4& colour,
                                               const render::Vec4& clip, const render::Vec4& fade) {
  if (quad.image == 0) {
    return blend::glyph(blend::AtlasQuad{{quad.x, quad.y, quad.w, quad.h}, std::nullopt, quad.u, quad.v}, colour, clip,
                        fade);
  }
  const auto image = text.color_image(quad.image);
  if (!image) return std::nullopt;
  const auto at = images.place(*image, quad.w, quad.h);
  if (!at) return std::nullopt;
  render::Instance record;
  record.rect = {quad.x, quad.y, quad.w, quad.h};
  record.fill = {0.0F, 0.0F, 0.0F, colour[3]};
  record.params = {static_cast<float>(at->page), 7.0F, at->premultiplied ? 1.0F : 0.0F, 1.0F};
  record.uv = {static_cast<float>(at->x), static_cast<float>(at->y), static_cast<float>(at->width),
               static_cast<float>(at->height)};
  record.clip = clip;
  record.fade = render::pack_fade(fade, clip, clip);
  return record;
}

}  // namespace paint_helpers

}  // namespace kivra::runtime
