#include "kivra/text/decorations.hpp"

#include "kivra/text/icon.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace kivra::text {
namespace deco_test {
namespace {

namespace fs = std::filesystem;
using decorations::PaintedDeco;
using el::text_spec::TextFont;

// DecoFonts Sans and DecoFonts Sans Mono, registered by path through a scratch system font folder.
struct DecoFonts {
  support::TempDir dir;
  fonts::SystemFontIndex index;
  TextSystem system;
  static fonts::SystemFontIndex linked(const support::TempDir& dir) {
    for (const auto& file : {testing::DEJAVU_SANS, testing::DEJAVU_MONO}) {
      const fs::path path = testing::need(file);
      fs::create_symlink(path, dir / path.filename().string());
    }
    const std::vector<std::string> roots{dir.path().string()};
    return fonts::build_index(roots);
  }
  DecoFonts() : index(linked(dir)), system({}, {"DecoFonts Sans", "DecoFonts Sans Mono"}, index) {}

  SharedLayout lay_out(std::string_view text, std::span<const span::Span> spans, float width = 0, float scale = 2,
                       std::span<const span::PillChip> pills = {}) {
    return system.layout_spans(std::nullopt, text, spans, {}, pills, font(), width > 0 ? hash::WrapWidth::of(width) : hash::WrapWidth::none(), 0, false, true, scale);
  }
  static TextFont font() {
    TextFont f;
    f.size = 16;
    return f;
  }
};

span::Span deco_over(std::uint32_t start, std::uint32_t end) {
  span::Span s;
  s.start = start;
  s.end = end;
  return s;
}

const color::Color DECO_BG{0.2F, 0.2F, 0.2F, 0.5F};
const color::Color DECO_RED{1, 0, 0, 1};

TEST(TextDecorations, ACodeSpanOverAFallbackFontGivesOneBackgroundBox) {
  DecoFonts f;
  // The Mono face lacks the Hebrew letter, so the span's line holds three glyph runs of it.
  const std::string text = "say ab\u05D0cd now";
  span::Span code = deco_over(4, 10);
  code.mono = true;
  code.background = DECO_BG;
  code.pad = 2;
  const auto spans = span::flatten_spans({code});
  const auto layout = f.lay_out(text, spans);
  ASSERT_EQ(layout->lines().size(), 1u);
  std::size_t code_runs = 0;
  for (const auto& run : layout->lines()[0].runs) code_runs += run.brush != 0 ? 1 : 0;
  ASSERT_EQ(code_runs, 3u) << "a fallback face in the middle of the code span";
  std::vector<PaintedDeco> out;
  f.system.decorations_with_rings(*layout, spans, {}, 10, 20, out, 2);
  ASSERT_EQ(out.size(), 1u);
  float left = 1e9F;
  float right = -1e9F;
  for (const auto& run : layout->lines()[0].runs) {
    if (run.brush == 0) continue;
    left = std::min(left, run.x);
    right = std::max(right, run.x + run.advance);
  }
  EXPECT_EQ(out[0].x, std::round(10 + left - 4));
  EXPECT_EQ(out[0].x + out[0].w, std::round(10 + right + 4));
  EXPECT_EQ(out[0].radius, 8);
  EXPECT_EQ(out[0].last_byte, 9u);
  EXPECT_EQ(out[0].has_ring, 0u);
}

TEST(TextDecorations, ABackgroundOverTwoLinesGivesOneBoxPerLine) {
  DecoFonts f;
  span::Span code = deco_over(0, 23);
  code.background = DECO_BG;
  const auto spans = span::flatten_spans({code});
  const auto layout = f.lay_out("alpha beta gamma delta epsilon", spans, 200);
  ASSERT_GE(layout->lines().size(), 2u);
  std::vector<PaintedDeco> out;
  f.system.decorations_with_rings(*layout, spans, {}, 0, 0, out, 2);
  std::size_t covered = 0;
  for (const auto& line : layout->lines()) covered += line.start < 23 ? 1 : 0;
  ASSERT_EQ(out.size(), covered) << "each line keeps its own box";
  for (std::size_t i = 1; i < out.size(); ++i) {
    EXPECT_EQ(out[i].y - out[i - 1].y, 40) << "one line height apart";
    EXPECT_EQ(out[i].x, 0);
  }
}

TEST(TextDecorations, RingsNeedAWidthAndTheLaterOneWins) {
  DecoFonts f;
  span::Span code = deco_over(0, 4);
  code.background = DECO_BG;
  const auto spans = span::flatten_spans({code});
  const auto layout = f.lay_out("code", spans);
  const color::Color blue{0, 0, 1, 1};
  struct Case {
    std::vector<decorations::RingEntry> rings;
    std::uint32_t has_ring;
    color::Color colour;
    float width;
  };
  for (const Case& c : {Case{{{DECO_RED, 0, 4, 0}}, 0, {}, 0}, Case{{{DECO_RED, 0, 2, 1}, {blue, 1, 3, 1.5F}}, 1, blue, 3},
                        Case{{{DECO_RED, 0, 2, 1}, {blue, 4, 6, 1}}, 1, DECO_RED, 2}}) {
    std::vector<PaintedDeco> out;
    f.system.decorations_with_rings(*layout, spans, c.rings, 0, 0, out, 2);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].has_ring, c.has_ring);
    if (c.has_ring) {
      EXPECT_EQ(out[0].ring_color, c.colour);
      EXPECT_EQ(out[0].ring_width, c.width);
    }
  }
}

TEST(TextDecorations, UnderlinesEndAtTheCeilingOfTheLastRunAndSkipTransparentColours) {
  DecoFonts f;
  span::Span first = deco_over(0, 3);
  first.underline = DECO_RED;
  span::Span last = deco_over(4, 9);
  last.underline = DECO_RED;
  span::Span clear = deco_over(3, 4);
  clear.underline = color::Color{0, 0, 0, 0};
  const auto spans = span::flatten_spans({first, clear, last});
  const auto layout = f.lay_out("one two!!", spans, 0, 1.5F);
  std::vector<PaintedDeco> out;
  f.system.decorations_with_rings(*layout, spans, {}, 0.25F, 3, out, 1.5F);
  ASSERT_EQ(out.size(), 2u) << "the transparent underline draws nothing";
  const auto& line = layout->lines()[0];
  const engine::Run* tail = nullptr;
  for (const auto& run : line.runs) {
    if (!tail || run.x > tail->x) tail = &run;
  }
  const float end = line.start_x + line.offset + tail->x + tail->advance;
  EXPECT_EQ(out[1].x + out[1].w, std::round(std::ceil(end - 0.001F) + 0.25F));
  EXPECT_EQ(out[1].h, 1.5F);
  EXPECT_EQ(out[1].y, std::round(line.baseline + 3 + 3));
  EXPECT_EQ(out[1].radius, 0);
}

TEST(TextDecorations, AStrikeWithoutAFontOffsetSitsAThirdOfTheAscentUp) {
  DecoFonts f;
  const auto layout = f.lay_out("struck text", {});
  const auto& line = layout->lines()[0];
  ASSERT_FALSE(line.runs.empty());
  const decorations::StrikeEntry strike{0, 6, std::nullopt};
  std::vector<PaintedDeco> out;
  f.system.strike_decorations(*layout, {}, std::span(&strike, 1), DECO_RED, 0, 0, 2, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].fill, DECO_RED);
  const float font_offset = line.runs[0].strike_offset;
  EXPECT_EQ(out[0].y, std::round(line.baseline - font_offset)) << "the font's own offset when it has one";

  // The same line with the run's offset taken away.
  auto copy = std::make_shared<Layout>(*layout);
  const_cast<engine::Line&>(copy->lines()[0]).runs[0].strike_offset = 0;
  out.clear();
  f.system.strike_decorations(*copy, {}, std::span(&strike, 1), DECO_RED, 0, 0, 2, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].y, std::round(line.baseline - 0.32F * line.runs[0].ascent));
}

TEST(TextDecorations, HighlightsStopAtTheVisibleEndAndNeedARange) {
  DecoFonts f;
  const auto layout = f.lay_out("marked words here", {});
  span::TextHighlight hl;
  hl.start = 0;
  hl.end = 12;
  hl.fill = color::Color{1, 1, 0, 0.4F};
  hl.pad = 1;
  std::vector<PaintedDeco> whole;
  f.system.highlight_decorations(*layout, std::span(&hl, 1), 100, 0, 0, whole, 2);
  std::vector<PaintedDeco> clipped;
  f.system.highlight_decorations(*layout, std::span(&hl, 1), 6, 0, 0, clipped, 2);
  ASSERT_EQ(whole.size(), 1u);
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_LT(clipped[0].w, whole[0].w);
  EXPECT_EQ(clipped[0].last_byte, 5u);
  std::vector<PaintedDeco> none;
  f.system.highlight_decorations(*layout, std::span(&hl, 1), 0, 0, 0, none, 2);
  hl.start = 12;
  hl.end = 12;
  f.system.highlight_decorations(*layout, std::span(&hl, 1), 100, 0, 0, none, 2);
  EXPECT_TRUE(none.empty());
}

TEST(TextDecorations, PaintSortsFillsThenRingsThenLines) {
  DecoFonts f;
  span::Span plain = deco_over(0, 3);
  plain.background = DECO_BG;
  span::Span ringed = deco_over(4, 7);
  ringed.background = DECO_BG;
  span::Span under = deco_over(8, 11);
  under.underline = DECO_RED;
  const auto spans = span::flatten_spans({plain, ringed, under});
  const auto layout = f.lay_out("abc def ghi jkl", spans);
  const decorations::RingEntry ring{DECO_RED, 4, 7, 1};
  std::vector<PaintedDeco> out;
  f.system.decorations_with_rings(*layout, spans, std::span(&ring, 1), 0, 0, out, 2);
  span::TextHighlight hl;
  hl.start = 12;
  hl.end = 15;
  hl.fill = DECO_RED;
  f.system.highlight_decorations(*layout, std::span(&hl, 1), 15, 0, 0, out, 2);
  ASSERT_EQ(out.size(), 4u);
  const std::vector<PaintedDeco> appended = out;
  decorations::sort_for_paint(out);
  EXPECT_EQ(out[0], appended[0]);
  EXPECT_EQ(out[1], appended[3]) << "the highlight, a plain fill";
  EXPECT_EQ(out[2], appended[1]) << "the ringed background";
  EXPECT_EQ(out[3], appended[2]) << "the underline";
}

span::PillChip deco_chip(std::uint32_t start, std::uint32_t end, bool with_icon = false) {
  span::PillChip c;
  c.start = start;
  c.end = end;
  if (with_icon) {
    static const Rc<const icon::Icon> square =
        std::make_shared<const icon::Icon>(icon::Icon{"square", R"(<rect x="0" y="0" width="16" height="16"/>)", 16});
    c.icon = square;
  }
  return c;
}

TEST(PillChips, AWrappedLabelDrawsTwoBoxesAcrossTheBreak) {
  DecoFonts f;
  const std::string text = "see the quarterly planning meeting notes";
  const span::PillChip pill = deco_chip(8, 34);
  const auto layout = f.lay_out(text, {}, 300, 2, std::span(&pill, 1));
  // "see the " | "quarterly " | "planning meeting notes"
  ASSERT_EQ(layout->lines().size(), 4u);
  std::vector<PaintedDeco> out;
  std::vector<pill_chips::PillIcon> icons;
  pill_chips::pill_chips(*layout, std::span(&pill, 1), 0, 0, DECO_BG, out, icons, 16, 2);
  ASSERT_EQ(out.size(), 2u);
  const auto& first = layout->lines()[1];
  const auto& second = layout->lines()[2];
  EXPECT_NEAR(out[0].x + out[0].w, first.start_x + first.offset + first.width, 1)
      << "the leading part runs to the line's end";
  EXPECT_EQ(out[1].x, std::round(second.start_x + second.offset)) << "the trailing part starts at the line's start";
  const float m = 2 * 1.92F;
  EXPECT_NEAR(out[1].x + out[1].w, second.box_x[0] + second.boxes[0].width - m, 1) << "and ends in its trailing box";
  EXPECT_LT(out[0].y, out[1].y);
  EXPECT_TRUE(icons.empty());
}

TEST(PillChips, AnIconTakesRoomBeforeTheLabelAndIsCentred) {
  DecoFonts f;
  const span::PillChip plain = deco_chip(4, 8);
  const span::PillChip with_icon = deco_chip(4, 8, true);
  const auto a = f.lay_out("the chip here", {}, 0, 2, std::span(&plain, 1));
  const auto b = f.lay_out("the chip here", {}, 0, 2, std::span(&with_icon, 1));
  // At 16 points: the icon is 15 points and its gap 3.52, so the label moves 37 pixels right.
  EXPECT_EQ(b->lines()[0].width - a->lines()[0].width, std::round((1.92F + 5.76F + 15 + 3.52F) * 2) -
                                                          std::round((1.92F + 5.76F) * 2));
  // The boxes push the text after them: the label starts at its leading box's right edge and the
  // text after it at the trailing box's.
  const auto& line = b->lines()[0];
  ASSERT_EQ(line.boxes.size(), 2u);
  std::size_t checked = 0;
  for (const auto& run : line.runs) {
    if (run.start == 4) EXPECT_FLOAT_EQ(run.x, line.box_x[0] + line.boxes[0].width);
    if (run.start == 8) EXPECT_FLOAT_EQ(run.x, line.box_x[1] + line.boxes[1].width);
    checked += run.start == 4 || run.start == 8 ? 1 : 0;
  }
  EXPECT_EQ(checked, 2u) << "runs are cut at the boxes";
  std::vector<PaintedDeco> out;
  std::vector<pill_chips::PillIcon> icons;
  pill_chips::pill_chips(*b, std::span(&with_icon, 1), 0, 0, DECO_BG, out, icons, 16, 2);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].size, 30u);
  EXPECT_EQ(icons[0].x, std::round(out[0].x + 5.76F * 2));
  EXPECT_EQ(icons[0].y, std::round((2 * out[0].y + out[0].h - 30) / 2));
  EXPECT_LE(out[0].radius, 10);
  EXPECT_LE(out[0].radius, out[0].h / 2);
}

TEST(PillChips, MetricsFollowTheFontSizeWithTheirMinimums) {
  DecoFonts f;
  struct Case {
    float size;
    float margin;
    float pad;
  };
  for (const Case& c : {Case{10, 1.5F, 3.6F}, Case{5, 1.5F, 3.0F}}) {
    TextFont font;
    font.size = c.size;
    const span::PillChip pill = deco_chip(0, 2);
    const auto layout = f.system.layout_spans(std::nullopt, "ab cd", {}, {}, std::span(&pill, 1), font,
                                              hash::WrapWidth::none(), 0, false, true, 1);
    const auto& line = layout->lines()[0];
    ASSERT_EQ(line.boxes.size(), 2u);
    EXPECT_EQ(line.boxes[0].width, std::round(c.margin + c.pad)) << c.size;
    std::vector<PaintedDeco> out;
    std::vector<pill_chips::PillIcon> icons;
    pill_chips::pill_chips(*layout, std::span(&pill, 1), 0, 0, DECO_BG, out, icons, c.size, 1);
    ASSERT_EQ(out.size(), 1u);
    // The chip starts `margin` into its leading box and ends `pad` after its label.
    EXPECT_EQ(out[0].x, std::round(std::max(line.runs[0].x - (line.boxes[0].width - c.margin), c.margin)));
  }
}

TEST(PillChips, EdgeCasesOfLabelsAndRanges) {
  DecoFonts f;
  // A chip with no label glyphs on its line takes the default extent.
  {
    const span::PillChip pill = deco_chip(3, 4);
    const auto layout = f.lay_out("ab  cd", {}, 0, 2, std::span(&pill, 1));
    auto copy = std::make_shared<Layout>(*layout);
    auto& line = const_cast<engine::Line&>(copy->lines()[0]);
    std::erase_if(line.runs, [](const engine::Run& r) { return r.start < 4 && 3 < r.end; });
    std::vector<PaintedDeco> out;
    std::vector<pill_chips::PillIcon> icons;
    pill_chips::pill_chips(*copy, std::span(&pill, 1), 0, 0, DECO_BG, out, icons, 10, 2);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].y, std::round(line.baseline - 0.95F * 10 * 2 - 2));
    EXPECT_EQ(out[0].y + out[0].h, std::round(line.baseline + 0.25F * 10 * 2 + 2));
  }
  // A label with a line feed gets no boxes, but its next line still shows a chip from its start.
  {
    const span::PillChip pill = deco_chip(2, 7);
    const auto layout = f.lay_out("a bc\nde f", {}, 0, 2, std::span(&pill, 1));
    EXPECT_TRUE(layout->boxes().empty());
    std::vector<PaintedDeco> out;
    std::vector<pill_chips::PillIcon> icons;
    pill_chips::pill_chips(*layout, std::span(&pill, 1), 0, 0, DECO_BG, out, icons, 16, 2);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].x, 0);
    EXPECT_GT(out[0].y, layout->lines()[0].baseline) << "on the second line";
  }
  // A chip beyond the text is ignored.
  {
    const span::PillChip pill = deco_chip(40, 50);
    const auto layout = f.lay_out("short\ntext", {}, 0, 2, std::span(&pill, 1));
    std::vector<PaintedDeco> out;
    std::vector<pill_chips::PillIcon> icons;
    pill_chips::pill_chips(*layout, std::span(&pill, 1), 0, 0, DECO_BG, out, icons, 16, 2);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace deco_test
}  // namespace kivra::text
