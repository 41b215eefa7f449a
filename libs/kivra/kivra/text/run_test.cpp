#include "kivra/text/run.hpp"

#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace kivra::text {
namespace run_test {
namespace {

struct RunFonts {
  support::TempDir dir;
  fonts::SystemFontIndex index;
  TextSystem system;
  static fonts::SystemFontIndex linked(const support::TempDir& dir) {
    const std::filesystem::path path = testing::need(testing::DEJAVU_SANS);
    std::filesystem::create_symlink(path, dir / path.filename().string());
    const std::vector<std::string> roots{dir.path().string()};
    return fonts::build_index(roots);
  }
  RunFonts() : index(linked(dir)), system({}, {"DejaVu Sans", "DejaVu Sans"}, index) {}
  std::shared_ptr<const run::RunLayout> lay_out(std::string_view text, float scale = 2) {
    el::text_spec::TextFont font;
    font.size = 16;
    return system.run_layout(text, hash::run_hash(text), font, scale);
  }
};

TEST(RunLayout, StopsFollowGraphemesAndLigatures) {
  RunFonts f;
  const auto accent = f.lay_out("e\u0301");
  ASSERT_EQ(accent->stops.size(), 2u) << "e and its combining accent are one grapheme";
  EXPECT_EQ(accent->stops[0].byte, 0u);
  EXPECT_EQ(accent->stops[1].byte, 3u);
  EXPECT_EQ(accent->stops[1].first_glyph, accent->glyphs.size());
  EXPECT_EQ(accent->x(0), accent->stops[0].x);
  EXPECT_FALSE(accent->x(1)) << "inside the grapheme";
  EXPECT_FALSE(accent->x(3)) << "the text's end";

  // DejaVu Sans joins "fi": the i owns no glyph and stands where the f does.
  const auto liga = f.lay_out("a fi");
  ASSERT_EQ(liga->stops.size(), 5u);
  EXPECT_EQ(liga->stops[3].first_glyph, liga->stops[4].first_glyph);
  EXPECT_EQ(liga->stops[3].x, liga->stops[2].x);
  EXPECT_GT(liga->stops[2].x, liga->stops[1].x);
  EXPECT_EQ(liga->stops[4].x, std::ceil(liga->layout->width() - 0.001F));
  for (const auto& stop : liga->stops) EXPECT_EQ(stop.x * 64, std::round(stop.x * 64)) << "on the 1/64 grid";

  const auto empty = f.lay_out("");
  ASSERT_EQ(empty->stops.size(), 1u);
  EXPECT_EQ(empty->stops[0].x, 0);
  EXPECT_FALSE(empty->x(0));
}

TEST(RunLayout, OneRunIsLaidOutOnceAndAgesWithTheCommits) {
  RunFonts f;
  const auto first = f.lay_out("shared");
  EXPECT_EQ(f.lay_out("shared"), first);
  EXPECT_NE(f.lay_out("shared", 1), first) << "another scale is another layout";
  EXPECT_EQ(f.system.run_layouts().size(), 2u);
  // A run past the idle budget on its own goes once two commits have not used it.
  const std::string long_text(60'000, 'a');
  f.lay_out(long_text);
  for (int i = 0; i < 2; ++i) {
    f.lay_out("shared");
    f.lay_out("shared", 1);
    f.system.end_commit();
  }
  EXPECT_EQ(f.system.run_layouts().size(), 3u) << "used by this commit or the one before";
  for (int i = 0; i < 2; ++i) f.system.end_commit();
  EXPECT_TRUE(f.system.run_layouts().size() < 3u);
  EXPECT_EQ(f.lay_out("shared"), first) << "the small runs fit the budget and stay";
}

TEST(RunLayout, GlyphsInDrawOneGraphemeWhereTheRunHasIt) {
  RunFonts f;
  const auto run = f.lay_out("abc");
  std::vector<atlas::GlyphQuad> all;
  f.system.glyphs_for_layout(*run->layout, 0, 0, false, all);
  ASSERT_EQ(all.size(), 3u);
  std::vector<atlas::GlyphQuad> b;
  f.system.glyphs_in(*run, 1, 0, 0, b);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].text_offset, 1u);
  EXPECT_EQ(b[0].x, all[1].x);
  EXPECT_EQ(b[0].y, all[1].y);
  std::vector<atlas::GlyphQuad> moved;
  f.system.glyphs_in(*run, 1, 10, 5, moved);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_NEAR(moved[0].x, all[1].x + 10, 1) << "whole pixels keep their phase";
  std::vector<atlas::GlyphQuad> none;
  f.system.glyphs_in(*run, 3, 0, 0, none);
  f.system.glyphs_in(*run, 9, 0, 0, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace run_test
}  // namespace kivra::text
