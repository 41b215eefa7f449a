#pragma once
// The layout of one plain, unwrapped text in one font record, addressed by grapheme: where each
// grapheme starts and which glyphs draw it, so that elements drawing one grapheme each of a longer
// text place it as the whole shaped text has it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kivra/text/engine/engine.hpp"
#include "kivra/text/glyph_emit.hpp"

namespace kivra::text::run {

struct RunStop {
  std::uint32_t byte = 0;
  float x = 0;  // 1/64 device pixel; the final stop: the layout's width rounded up
  std::uint32_t first_glyph = 0;
};

struct RunGlyph {
  std::uint32_t id = 0;
  float x = 0;  // in its line: the pen plus the glyph's own offset
  float y = 0;
  std::uint16_t face = 0;
};

// The font of one glyph run, enough to draw its glyphs without the paragraph.
struct RunFace {
  glyph_emit::RunFont font;
  std::vector<std::int16_t> coords;
};

struct RunLayout {
  std::vector<RunStop> stops;  // one per grapheme boundary, then one at the text's end
  std::vector<RunFace> faces;
  std::vector<RunGlyph> glyphs;  // grouped by stop, in visual order within one
  std::shared_ptr<engine::Paragraph> layout;

  // The x of the grapheme starting at `byte`; none off a grapheme start and at the end.
  std::optional<float> x(std::uint32_t byte) const;
  // The index of the stop starting at `byte`, under the same rule.
  std::optional<std::size_t> stop_at(std::uint32_t byte) const;
  // Reads the stops, faces and glyphs of a laid-out text.
  static RunLayout from_layout(std::shared_ptr<engine::Paragraph> layout, std::string_view text);
};

}  // namespace kivra::text::run
