#pragma once
// Breaking a shaped paragraph into lines: each paragraph's block indents its lines (code blocks on
// both sides), and pill chips are kept whole on a line.

#include "kivra/text/engine/engine.hpp"
#include "kivra/text/hash.hpp"

#include <cstdint>
#include <vector>

namespace kivra::text {

// A pill chip laid out as two inline boxes around its label, widths in whole device pixels.
struct PillBox {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint64_t chip = 0;
  std::uint32_t leading_width = 0;
  std::uint32_t trailing_width = 0;
};

inline constexpr std::uint64_t CHIP_BOX = std::uint64_t{1} << 62;

}  // namespace kivra::text

namespace kivra::text::line_break {

struct LineBreakParams {
  std::vector<edit::model::Block> blocks;
  std::vector<PillBox> pills;
  float font_size = 16;
  float scale = 1;
  hash::WrapWidth wrap_width;
};

// Breaks the layout's lines again, in place. `blocks` holds one block per paragraph (text between
// explicit breaks); paragraphs past its end get no indent. Positions are device pixels. Answers how
// many breaking passes it took.
std::size_t break_lines(const LineBreakParams& params, engine::Paragraph& layout);

}  // namespace kivra::text::line_break
