#include "kivra/runtime/paint/block_decorations.hpp"

#include "kivra/pixels/image_atlas.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace kivra::runtime::paint_helpers {
namespace block_test {
namespace {

using edit::model::Block;

struct BlockFonts {
  support::TempDir dir;
  text::fonts::SystemFontIndex index;
  text::TextSystem system;
  pixels::ImageAtlas images;
  std::vector<text::atlas::GlyphQuad> scratch;
  static text::fonts::SystemFontIndex linked(const support::TempDir& dir) {
    for (const auto& file : {text::testing::DEJAVU_SANS, text::testing::DEJAVU_MONO}) {
      const std::filesystem::path path = text::testing::need(file);
      std::filesystem::create_symlink(path, dir / path.filename().string());
    }
    const std::vector<std::string> roots{dir.path().string()};
    return text::fonts::build_index(roots);
  }
  BlockFonts() : index(linked(dir)), system({}, {"DejaVu Sans", "DejaVu Sans Mono"}, index) {}

  el::text_spec::TextSpec spec(std::string text, std::vector<Block> blocks, std::vector<std::uint32_t> soft = {}) {
    el::text_spec::TextSpec s;
    s.text = std::move(text);
    s.font.size = 10;
    s.extras_mut().blocks = std::move(blocks);
    s.extras_mut().soft_breaks = std::move(soft);
    return s;
  }
  text::SharedLayout lay_out(const el::text_spec::TextSpec& s, float width = 0) {
    return system.layout_for_spec(s, width > 0 ? text::hash::WrapWidth::of(width) : text::hash::WrapWidth::none(), 0, 2);
  }
  std::vector<render::Instance> paint(const el::text_spec::TextSpec& s, const text::engine::Paragraph& layout,
                                      float box_width = 400) {
    BlockPaint p;
    p.scale = 2;
    p.box_right = box_width;
    p.text_color = color::Color{0, 0, 0, 1};
    std::vector<render::Instance> out;
    emit_block_decorations(out, system, images, scratch, s, layout, p);
    return out;
  }
};

std::vector<std::uint32_t> numbers(const std::vector<BlockMarker>& markers) {
  std::vector<std::uint32_t> out;
  for (const auto& m : markers) out.push_back(m.kind == 2 ? m.number : 0);
  return out;
}

TEST(BlockDecorations, NumbersCountAndRestart) {
  BlockFonts f;
  struct Case {
    const char* name;
    const char* text;
    std::vector<Block> blocks;
    std::vector<std::uint32_t> soft;
    std::vector<std::uint32_t> want;  // 0: a bullet
  };
  const std::vector<Case> cases{
      {"a bullet of the same level restarts the count", "a\nb\nc\nd\ne",
       {Block::numbered(0), Block::numbered(0), Block::numbered(0), Block::bullet(0), Block::numbered(0)}, {}, {1, 2, 3, 0, 1}},
      {"a paragraph restarts every level", "a\nb\nc\nd",
       {Block::numbered(0), Block::numbered(0), Block::paragraph(), Block::numbered(0)}, {}, {1, 2, 1}},
      {"a nested list keeps level 0 counting", "a\nb\nc\nd\ne",
       {Block::numbered(0), Block::numbered(1), Block::numbered(1), Block::numbered(0), Block::numbered(1)}, {}, {1, 1, 2, 2, 1}},
      {"a soft continuation shows nothing and does not count", "a\nb\nc",
       {Block::numbered(0), Block::numbered(0), Block::numbered(0)}, {1}, {1, 2}},
      {"a soft paragraph line keeps the count", "a\nb\nc",
       {Block::numbered(0), Block::paragraph(), Block::numbered(0)}, {1}, {1, 2}},
  };
  for (const Case& c : cases) {
    const auto s = f.spec(c.text, c.blocks, c.soft);
    EXPECT_EQ(numbers(block_markers(s, *f.lay_out(s))), c.want) << c.name;
  }
}

TEST(BlockDecorations, AWrappedItemShowsOneMarkerOnItsFirstLine) {
  BlockFonts f;
  const auto s = f.spec("a long list item that wraps over several lines of text\nnext", {Block::bullet(0), Block::bullet(0)});
  const auto layout = f.lay_out(s, 300);
  ASSERT_GT(layout->lines().size(), 2u);
  const auto markers = block_markers(s, *layout);
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0].line, 0u);
  EXPECT_EQ(layout->lines()[markers[1].line.value()].start, s.text.find("next"));
  const auto out = f.paint(s, *layout);
  ASSERT_EQ(out.size(), 2u);
  // At 10 points and scale 2: the unit is 18 points, so a level-0 marker stands at 36 pixels; the
  // dot is 9 pixels wide and ends 14 pixels before it.
  EXPECT_EQ(out[0].rect, (render::Vec4{13, std::round(layout->lines()[0].baseline - 6.8F - 4.5F), 9, 9}));
  EXPECT_EQ(out[0].radii[0], 4.5F);
}

TEST(BlockDecorations, BulletLevelsShadeAndSquareAndStopAtThree) {
  BlockFonts f;
  const auto s = f.spec("a\nb\nc\nd", {Block::bullet(1), Block::bullet(2), Block::bullet(3), Block::bullet(6)});
  const auto out = f.paint(s, *f.lay_out(s));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_NEAR(out[0].fill[3], 0.65F * 0.68F, 1e-6) << "level 1 is lighter";
  EXPECT_NEAR(out[1].fill[3], 0.68F, 1e-6);
  EXPECT_EQ(out[0].radii[0], 4.5F) << "a dot";
  EXPECT_EQ(out[1].radii[0], 2.0F) << "a small square";
  EXPECT_EQ(out[3].rect[0], out[2].rect[0]) << "level 6 stands where level 3 does";
  EXPECT_EQ(out[3].radii[0], 2.0F);
}

TEST(BlockDecorations, QuotesGetOneBarAndCodeItsBackground) {
  BlockFonts f;
  const auto s = f.spec("q1\nq2\ncode\nafter", {Block::quote(), Block::quote(), Block::code(), Block::paragraph()});
  const auto layout = f.lay_out(s);
  const auto out = f.paint(s, *layout, 30);
  ASSERT_EQ(out.size(), 2u) << "one background, one bar";
  const auto& bar = out[0];  // ended by the code block, so emitted first
  const auto& code = out[1];
  const auto lines = layout->lines();
  EXPECT_EQ(bar.rect[0], 4);
  EXPECT_EQ(bar.rect[2], 6);
  EXPECT_EQ(bar.rect[1], lines[0].top + 4);
  EXPECT_EQ(bar.rect[1] + bar.rect[3], lines[1].top + lines[1].height - 4) << "the bar ends with the quote";
  EXPECT_EQ(code.rect[1], lines[2].top - 4) << "the code starts on the line after the quote";
  EXPECT_EQ(code.rect[2], 80) << "a narrow code block is 40 points wide";
  EXPECT_EQ(code.radii[0], 12);
}

TEST(BlockDecorations, AnEmptyEditorShowsItsFirstBullet) {
  BlockFonts f;
  const auto s = f.spec("", {Block::bullet(0)});
  auto layout = f.lay_out(s);
  const auto markers = block_markers(s, *layout);
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0].kind, 1);
  EXPECT_EQ(f.paint(s, *layout).size(), 1u);
}

TEST(BlockDecorations, NumbersAreGlyphsEndingBeforeTheirMarker) {
  BlockFonts f;
  const auto s = f.spec("one\ntwo", {Block::numbered(0), Block::numbered(0)});
  const auto out = f.paint(s, *f.lay_out(s));
  ASSERT_GE(out.size(), 4u) << "two glyphs per number";
  for (const auto& i : out) {
    EXPECT_EQ(i.kind(), 2.0F);
    EXPECT_LE(i.rect[0] + i.rect[2], 36 - 10 + 1) << "right-aligned 5 points before the text";
  }
}

}  // namespace
}  // namespace block_test
}  // namespace kivra::runtime::paint_helpers
