#include "kivra/text/line_break.hpp"

#include <gtest/gtest.h>

#include "kivra/text/cursor.hpp"
#include "kivra/text/testing/font_files.hpp"

namespace kivra::text::line_break {
namespace {

using edit::model::Block;
using engine::InlineBox;
using engine::Line;
using engine::Paragraph;

constexpr float kBox = 8;  // each chip box, device pixels

const engine::FontCollection& dejavu() {
  static const engine::FontCollection fonts = [] {
    engine::FontCollection c;
    c.register_blob(engine::map_file(testing::need(testing::DEJAVU_SANS)));
    return c;
  }();
  return fonts;
}

struct Chip {
  std::uint32_t start, end;
};

struct Laid {
  Paragraph layout;
  std::size_t passes;
};

Laid lay(std::string_view text, std::vector<Block> blocks, std::optional<float> width, std::vector<Chip> chips = {},
         float size = 12, float scale = 2) {
  engine::ParagraphBuilder builder(dejavu(), text, scale);
  builder.defaults().stack = {"DejaVu Sans"};
  builder.defaults().size = size;
  LineBreakParams params{.blocks = std::move(blocks), .font_size = size, .scale = scale,
                         .wrap_width = width ? hash::WrapWidth::of(*width) : hash::WrapWidth::none()};
  for (std::uint32_t i = 0; i < chips.size(); ++i) {
    builder.inline_box({.id = CHIP_BOX + 2 * i, .index = chips[i].start, .width = kBox});
    builder.inline_box({.id = CHIP_BOX + 2 * i + 1, .index = chips[i].end, .width = kBox});
    params.pills.push_back({chips[i].start, chips[i].end, i, 8, 8});
  }
  Paragraph layout = builder.build();
  const std::size_t passes = break_lines(params, layout);
  return {std::move(layout), passes};
}

// The line holding a chip box, by its identifier.
std::optional<std::size_t> line_of_box(const Paragraph& p, std::uint64_t id) {
  for (std::size_t i = 0; i < p.lines().size(); ++i) {
    for (const InlineBox& b : p.lines()[i].boxes) {
      if (b.id == id) return i;
    }
  }
  return std::nullopt;
}

TEST(LineBreaking, BlockIndents) {
  EXPECT_EQ(Block::bullet(5).indent_pt(13), 4 * 19.0F) << "levels above 3 count as 3";
  EXPECT_EQ(Block::numbered(0).indent_pt(10), 18.0F);
  EXPECT_EQ(Block::quote().indent_pt(12), 14.0F);
  EXPECT_EQ(Block::code().indent_pt(20), 15.0F);
  EXPECT_EQ(Block::paragraph().indent_pt(40), 0.0F);

  struct Row {
    const char* name;
    Block block;
    std::optional<float> width;
    float start_x;
    std::optional<float> max_advance;
  };
  const Row rows[] = {
      {"a quote at size 12 and scale 2", Block::quote(), 400, 28, 372},
      {"a code block gives up the indent on both sides", Block::code(), 100, 20, 60},
      {"a narrow code block keeps lines of one pixel", Block::code(), 30, 20, 1},
      {"without a width indents shift and nothing wraps", Block::bullet(1), std::nullopt, 2 * 2 * 18, std::nullopt},
  };
  for (const Row& r : rows) {
    const Laid laid = lay("ab cd ef gh ij kl mn op", {r.block}, r.width);
    ASSERT_FALSE(laid.layout.lines().empty()) << r.name;
    for (const Line& line : laid.layout.lines()) {
      EXPECT_EQ(line.start_x, r.start_x) << r.name;
      EXPECT_EQ(line.max_advance, r.max_advance) << r.name;
      if (r.max_advance && *r.max_advance > 1) EXPECT_LE(line.width, *r.max_advance) << r.name;
    }
    if (!r.width) EXPECT_EQ(laid.layout.lines().size(), 1U) << r.name;
  }
  const Laid code = lay("ab cd ef gh ij kl mn op", {Block::code()}, 100);
  EXPECT_GT(code.layout.lines().size(), 1U);

  // Paragraphs past the block list get no indent.
  const Laid short_list = lay("a\nb\nc", {Block::quote()}, 400);
  ASSERT_EQ(short_list.layout.lines().size(), 3U);
  EXPECT_EQ(short_list.layout.lines()[0].start_x, 28);
  EXPECT_EQ(short_list.layout.lines()[1].start_x, 0);
  EXPECT_EQ(short_list.layout.lines()[2].start_x, 0);
  for (const Line& line : short_list.layout.lines()) {
    for (const engine::Run& run : line.runs) {
      for (const engine::Glyph& g : run.glyphs) EXPECT_NE(short_list.layout.text()[g.cluster], '\n') << "a line feed draws nothing";
    }
  }
}

TEST(LineBreaking, ChipsStayWhole) {
  const std::string_view text = "words before @ann lee and after";
  const Chip ann{13, 21};
  // Laid out on one line, the chip's trailing box starts where "lee" ends.
  const Laid wide = lay(text, {Block::quote()}, 10000, {ann});
  const float lee_end = wide.layout.lines()[0].box_x[1];

  // The line would end after "@ann" inside the chip: the chip moves whole to the next line.
  const Laid moved = lay(text, {Block::quote()}, lee_end - 1 + 28, {ann});
  EXPECT_EQ(line_of_box(moved.layout, CHIP_BOX), line_of_box(moved.layout, CHIP_BOX + 1));
  EXPECT_EQ(line_of_box(moved.layout, CHIP_BOX), 1U);
  EXPECT_EQ(moved.passes, 2U);
  EXPECT_LE(moved.passes, 3U) << "one chip allows at most three passes";

  // Two chips written back to back move together.
  const std::string_view pair_text = "words before @ann lee@bo kim after";
  const Laid pair_wide = lay(pair_text, {}, 10000, {{13, 21}, {21, 28}});
  const Laid pair = lay(pair_text, {}, pair_wide.layout.lines()[0].box_x[3] - 1, {{13, 21}, {21, 28}});
  EXPECT_EQ(line_of_box(pair.layout, CHIP_BOX), 1U);
  EXPECT_EQ(line_of_box(pair.layout, CHIP_BOX + 3), 1U);

  // A chip wider than any line stays split.
  const Laid split = lay("@ann lee", {}, 30, {{0, 8}});
  EXPECT_EQ(line_of_box(split.layout, CHIP_BOX), 0U);
  EXPECT_GT(line_of_box(split.layout, CHIP_BOX + 1), 0U);
}

TEST(LineBreaking, ALoneTrailingBoxGetsItsLineWidened) {
  // The chip's label ends in a space, so the line may end right at the chip's end, and the trailing
  // box goes to the next line without it.
  const std::string_view text = "@ann more words";
  const Laid wide = lay(text, {}, 10000, {{0, 5}});
  const float line_end = wide.layout.lines()[0].box_x[1];
  const Laid laid = lay(text, {}, line_end + 4, {{0, 5}});
  ASSERT_GE(laid.layout.lines().size(), 2U);
  const Line& first = laid.layout.lines()[0];
  ASSERT_EQ(first.end, 5U);
  ASSERT_EQ(line_of_box(laid.layout, CHIP_BOX + 1), 1U);
  EXPECT_EQ(first.max_advance, kBox + first.width + 1.0F);
  EXPECT_EQ(laid.passes, 2U) << "the same forced limit again ends the passes";
}

TEST(CursorFromPoint, IndentsAndChips) {
  // "ab " then a chip over "@ann", on a quote line indented 28 device pixels; then a plain line.
  Laid laid = lay("ab @ann\nxy", {Block::quote(), Block::paragraph()}, 10000, {{3, 7}});
  laid.layout.align(engine::Alignment::Start, std::nullopt);
  const Line& quote = laid.layout.lines()[0];
  const float mid = quote.top + quote.height / 2;
  using cursor::Cursor;
  using cursor::cursor_from_point;
  EXPECT_EQ(cursor_from_point(laid.layout, 10, mid), (Cursor{0, false, false})) << "left of the indent";
  EXPECT_EQ(cursor_from_point(laid.layout, 28 + quote.box_x[0] + 1, mid), (Cursor{3, false, false}));
  EXPECT_EQ(cursor_from_point(laid.layout, 28 + quote.box_x[1] + 1, mid), (Cursor{7, true, false}));
  const Cursor right = cursor_from_point(laid.layout, 5000, mid);
  EXPECT_TRUE(right.beyond_line_end);
  EXPECT_EQ(right.offset, 7U) << "right of a line's text is before its line feed";
  EXPECT_EQ(cursor_from_point(laid.layout, 5000, 5000), (Cursor{10, true, true}));
  EXPECT_EQ(cursor_from_point(laid.layout, 0, -5), (Cursor{0, false, false}));
  EXPECT_EQ(cursor_from_point(lay("", {}, 100).layout, 3, 3), (Cursor{0, false, true}));
}

}  // namespace
}  // namespace kivra::text::line_break
