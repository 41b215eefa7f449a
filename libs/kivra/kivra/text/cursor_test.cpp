#include "kivra/text/cursor.hpp"

#include <gtest/gtest.h>

#include "kivra/text/edit_records.hpp"
#include "kivra/text/line_break.hpp"
#include "kivra/text/testing/font_files.hpp"

namespace kivra::text::cursor {
namespace {

using edit::model::Block;
using engine::Line;
using engine::Paragraph;

constexpr float kBox = 8;  // each chip box, device pixels

const engine::FontCollection& fonts() {
  static const engine::FontCollection collection = [] {
    engine::FontCollection c;
    c.register_blob(engine::map_file(testing::need(testing::DEJAVU_SANS)));
    c.register_blob(engine::map_file(testing::need(testing::NOTO_HEBREW)));
    return c;
  }();
  return collection;
}

struct Chip {
  std::uint32_t start, end;
};

// DejaVu Sans at 12 points, scale 2, Hebrew from Noto Sans Hebrew, broken into lines by blocks.
Paragraph lay(std::string_view text, std::optional<float> width, std::vector<Chip> chips = {},
              std::vector<Block> blocks = {}, std::vector<std::string> stack = {"DejaVu Sans"}) {
  engine::ParagraphBuilder builder(fonts(), text, 2);
  builder.defaults().stack = std::move(stack);
  builder.defaults().size = 12;
  line_break::LineBreakParams params{.blocks = std::move(blocks), .font_size = 12, .scale = 2,
                                     .wrap_width = width ? hash::WrapWidth::of(*width) : hash::WrapWidth::none()};
  for (std::uint32_t i = 0; i < chips.size(); ++i) {
    builder.inline_box({.id = CHIP_BOX + 2 * i, .index = chips[i].start, .width = kBox});
    builder.inline_box({.id = CHIP_BOX + 2 * i + 1, .index = chips[i].end, .width = kBox});
    params.pills.push_back({chips[i].start, chips[i].end, i, 8, 8});
  }
  Paragraph layout = builder.build();
  line_break::break_lines(params, layout);
  layout.align(engine::Alignment::Start, std::nullopt);
  return layout;
}

double mid(const Line& line) { return line.top + line.height / 2; }

TEST(CursorGeometry, SoftAndHardBreaksFollowAffinityAndDirection) {
  struct Case {
    std::string_view text;
    std::uint32_t at;  // the start of the second line
    bool upstream;
    std::size_t line;  // where the caret is drawn
    const char* what;
  };
  const Case cases[] = {
      {"aaaa bbbb", 5, false, 1, "downstream at a soft break: the next line's start"},
      {"aaaa bbbb", 5, true, 0, "upstream at a soft break: the previous line's end"},
      {"aaaa\nbbbb", 5, true, 1, "after a hard break always the next line"},
      {"אבגד הוזח", 9, false, 0, "right to left: downstream stays on the previous line"},
      {"אבגד הוזח", 9, true, 1, "right to left: upstream goes to the next line"},
  };
  for (const Case& c : cases) {
    const Paragraph wide = lay(c.text, std::nullopt, {}, {}, {"Noto Sans Hebrew", "DejaVu Sans"});
    // Room for the first word and its space, not for the second word.
    const Paragraph p = lay(c.text, wide.width() * 0.7F, {}, {}, {"Noto Sans Hebrew", "DejaVu Sans"});
    ASSERT_EQ(p.lines().size(), 2U) << c.what;
    ASSERT_EQ(p.lines()[1].start, c.at) << c.what;
    const CaretRect rect = cursor_geometry({c.at, c.upstream, false}, p, 3);
    const Line& line = p.lines()[c.line];
    EXPECT_EQ(rect.y0, line.top) << c.what;
    EXPECT_EQ(rect.y1, line.top + line.height) << c.what;
    EXPECT_DOUBLE_EQ(rect.x1 - rect.x0, 3) << c.what;
    if (!p.rtl()) {
      // Left to right, the next line's caret is at its left edge and the previous line's at its
      // text's right edge, trailing space included.
      const double expected = c.line == 1 ? line.offset : line.offset + line.runs.back().x + line.runs.back().advance;
      EXPECT_NEAR(rect.x0, expected, 0.01) << c.what;
    }
  }
}

TEST(CursorGeometry, CaretsAndClicksAtChipsSnapToTheirEdges) {
  // "ab " then a chip over "@ann", then " cd".
  const Paragraph p = lay("ab @ann cd", std::nullopt, {{3, 7}});
  const Line& line = p.lines()[0];
  ASSERT_EQ(line.boxes.size(), 2U);
  const double lead = line.offset + line.box_x[0];
  const double trail = line.offset + line.box_x[1] + kBox;
  EXPECT_NEAR(cursor_geometry({3, false, false}, p, 3).x0, lead, 0.01) << "the leading box's left edge";
  EXPECT_NEAR(cursor_geometry({7, true, false}, p, 3).x0, trail, 0.01) << "the trailing box's right edge";
  EXPECT_NEAR(cursor_geometry({7, false, false}, p, 3).x0, trail, 0.01);
  // The label's glyphs start after the leading box's room, and the text after the trailing one's.
  ASSERT_EQ(line.runs.size(), 3U) << "the run is cut at both boxes";
  EXPECT_NEAR(line.offset + line.runs[1].x, lead + kBox, 0.01);
  EXPECT_NEAR(line.offset + line.runs[2].x, trail, 0.01);
  EXPECT_NEAR(cursor_geometry({4, false, false}, p, 3).x0, lead + kBox + line.runs[1].glyphs[0].advance, 0.01);
  EXPECT_EQ(cursor_from_point(p, static_cast<float>(lead) + 2, static_cast<float>(mid(line))), (Cursor{3, false, false}));
  EXPECT_EQ(cursor_from_point(p, static_cast<float>(trail) - 2, static_cast<float>(mid(line))), (Cursor{7, true, false}));
  // Just right of the trailing box, on the space's left half: before the space.
  EXPECT_EQ(cursor_from_point(p, static_cast<float>(trail) + 0.5F, static_cast<float>(mid(line))).offset, 7U);
}

TEST(CursorFromPoint, RightOfALineLandsBeforeItsLineFeed) {
  for (const bool indented : {false, true}) {
    const std::vector<Block> blocks = indented ? std::vector<Block>{Block::quote(), Block::quote()} : std::vector<Block>{};
    const Paragraph p = lay("ab\ncd", std::nullopt, {}, blocks);
    ASSERT_EQ(p.lines().size(), 2U);
    EXPECT_EQ(p.lines()[0].start_x != 0, indented);
    const Cursor first = cursor_from_point(p, 5000, static_cast<float>(mid(p.lines()[0])));
    EXPECT_EQ(first.offset, 2U) << "before the line feed, indented " << indented;
    EXPECT_FALSE(first.upstream);
    EXPECT_TRUE(first.beyond_line_end);
    const Cursor last = cursor_from_point(p, 5000, static_cast<float>(mid(p.lines()[1])));
    EXPECT_EQ(last.offset, 5U) << "the text end, indented " << indented;
    EXPECT_TRUE(last.upstream);
    // Left and right halves of the first cluster of the second line.
    const Line& second = p.lines()[1];
    const float left = second.offset + second.start_x;
    const float a = second.runs.front().glyphs.front().advance;
    EXPECT_EQ(cursor_from_point(p, left + a * 0.25F, static_cast<float>(mid(second))).offset, 3U);
    EXPECT_EQ(cursor_from_point(p, left + a * 0.75F, static_cast<float>(mid(second))).offset, 4U);
  }
}

TEST(RangeBoxes, LinesNewlinesBidiAndChips) {
  // Three lines: the middle one is covered whole with the line feed's extension.
  const Paragraph three = lay("ab\ncd\nef", std::nullopt);
  const auto boxes = range_boxes(three, 1, 7, false);
  ASSERT_EQ(boxes.size(), 3U);
  const Line& middle = three.lines()[1];
  const float n = 0.25F * (middle.runs.front().ascent + middle.runs.front().descent);
  EXPECT_EQ(boxes[1].line, 1U);
  EXPECT_DOUBLE_EQ(boxes[1].x0, middle.offset);
  EXPECT_NEAR(boxes[1].x1, middle.offset + middle.runs.front().advance + n, 0.01);
  EXPECT_EQ(boxes[1].top, middle.top);
  EXPECT_NEAR(boxes[0].x1 - boxes[0].x0, three.lines()[0].runs.front().glyphs[1].advance + n, 0.01)
      << "the first line: its last cluster and the line feed";
  EXPECT_TRUE(range_boxes(three, 4, 4, false).empty());
  EXPECT_TRUE(range_boxes(three, 5, 2, false).empty());

  // The line feed of an empty line alone.
  const Paragraph empty = lay("a\n\nb", std::nullopt);
  const auto feed = range_boxes(empty, 2, 3, false);
  ASSERT_EQ(feed.size(), 1U);
  const Line& blank = empty.lines()[1];
  ASSERT_FALSE(blank.runs.empty());
  EXPECT_EQ(feed[0].line, 1U);
  EXPECT_NEAR(feed[0].x1 - feed[0].x0, 0.25 * (blank.runs.front().ascent + blank.runs.front().descent), 0.01);

  // "b", the space and the first Hebrew letter are neighbours in the text but the letter is drawn
  // at the far side of its run.
  const Paragraph bidi = lay("ab אב cd", std::nullopt, {}, {}, {"DejaVu Sans", "Noto Sans Hebrew"});
  EXPECT_EQ(range_boxes(bidi, 1, 5, false).size(), 2U);
  EXPECT_EQ(range_boxes(bidi, 1, 7, false).size(), 1U) << "the whole Hebrew word joins up";

  // With chips, the chip boxes close the gaps between the intervals, which then merge.
  const Paragraph chips = lay("ab @ann cd", std::nullopt, {{3, 7}});
  const auto merged = range_boxes(chips, 0, 10, true);
  ASSERT_EQ(merged.size(), 1U);
  EXPECT_NEAR(merged[0].x1 - merged[0].x0, chips.lines()[0].width, 0.01);
  EXPECT_EQ(range_boxes(chips, 0, 10, false).size(), 3U) << "without the chip boxes their room stays a gap";
}

}  // namespace
}  // namespace kivra::text::cursor
