#pragma once
// What marks a rich text's blocks on screen besides their indents: list bullets and numbers, one
// bar beside each run of quote lines and a rounded background behind each run of code lines.

#include <optional>
#include <vector>

#include "kivra/render/color.hpp"
#include "kivra/render/instance.hpp"
#include "kivra/runtime/nodes/glyphs.hpp"
#include "kivra/text/atlas.hpp"
#include "kivra/text/engine/engine.hpp"

namespace kivra::el::text_spec {
struct TextSpec;
}
namespace kivra::text {
class TextSystem;
}
namespace kivra::pixels {
class ImageAtlas;
}

namespace kivra::runtime::paint_helpers {

struct BlockPaint {
  float origin_x = 0;  // device pixels
  float origin_y = 0;
  float box_left = 0;  // the text box's edges
  float box_right = 0;
  float scale = 1;       // device pixels per point
  float zoom = 1;        // nothing is rounded at any other zoom
  float glyph_scale = 1;  // the scale the painter emits glyphs at
  float opacity = 1;
  bool srgb = false;
  bool round_numbers = true;
  float offset_x = 0;  // the paint offset, added to every instance
  float offset_y = 0;
  color::Color text_color;
  render::Vec4 clip = render::kNoClip;
  render::Vec4 fade{};
};

// A list marker of a text: a bullet (kind 1) or a number (kind 2), at the level its block
// stores, on a layout line (none: the empty text's first block).
struct BlockMarker {
  std::uint8_t kind = 0;
  std::uint8_t level = 0;
  std::uint32_t number = 0;  // 0 for bullets
  std::optional<std::size_t> line;
  friend bool operator==(const BlockMarker&, const BlockMarker&) = default;
};
std::vector<BlockMarker> block_markers(const el::text_spec::TextSpec& spec, const text::engine::Paragraph& layout);

// Appends the block decorations of a rich text to `out`; `glyphs` is scratch kept between calls.
void emit_block_decorations(std::vector<render::Instance>& out, text::TextSystem& text, pixels::ImageAtlas& images,
                            std::vector<text::atlas::GlyphQuad>& glyphs, const el::text_spec::TextSpec& spec,
                            const text::engine::Paragraph& layout, const BlockPaint& paint);

}  // namespace kivra::runtime::paint_helpers
