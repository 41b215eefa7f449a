#include "kivra/text/icon.hpp"

#include <gtest/gtest.h>

#include "kivra/text/svg_path.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::text::icon {
namespace {

std::uint8_t at(const std::vector<std::uint8_t>& mask, std::uint32_t size, std::uint32_t x, std::uint32_t y) {
  return mask[std::size_t{y} * size + x];
}

TEST(IconCoverage, ShapesFillAndStrokeAsTheirAttributesSay) {
  struct Probe {
    std::uint32_t x, y;
    int low, high;
  };
  struct Case {
    const char* name;
    const char* svg;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"a stroked chevron has no fill",
       R"(<path d="M6 4l4 4-4 4" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)",
       {{7, 5, 200, 255}, {9, 7, 200, 255}, {7, 8, 0, 0}, {6, 11, 100, 255}}},
      {"neither fill nor stroke fills", R"(<path d="M2 2h12v12h-12z"/>)", {{8, 8, 255, 255}, {1, 1, 0, 0}}},
      {"a stroke alone is not filled", R"(<path d="M2 2h12v12h-12z" stroke="x"/>)", {{8, 8, 0, 0}, {2, 8, 100, 255}}},
      {"an rx past half the width is a capsule", R"(<rect x="0" y="4" width="16" height="8" rx="10"/>)",
       {{0, 4, 0, 40}, {8, 8, 255, 255}, {15, 11, 0, 40}}},
      {"rx 0 keeps square corners", R"(<rect x="0" y="4" width="16" height="8" rx="0"/>)", {{0, 4, 255, 255}}},
      {"x in px reads its number", R"(<rect x="2px" y="0" width="4" height="16"/>)", {{1, 8, 0, 0}, {2, 8, 255, 255}}},
      {"stroke-width in px falls back to 1", R"(<path d="M0 8h16" stroke="x" stroke-width="2px"/>)",
       {{8, 7, 100, 160}, {8, 8, 100, 160}, {8, 6, 0, 0}}},
      {"opacity above 1 is 1", R"(<rect x="0" y="0" width="16" height="16" opacity="1.5"/>)", {{8, 8, 255, 255}}},
      {"opacity below 0 is 0", R"(<rect x="0" y="0" width="16" height="16" opacity="-1"/>)", {{8, 8, 0, 0}}},
      {"two half shapes over each other give 192",
       R"(<rect x="0" y="0" width="16" height="16" fill-opacity="0.5"/><rect x="0" y="0" width="16" height="16" opacity="0.5"/>)",
       {{8, 8, 192, 192}}},
      {"even-odd leaves the inner square open",
       R"(<path fill-rule="evenodd" d="M0 0h16v16h-16zM4 4h8v8h-8z"/>)", {{8, 8, 0, 0}, {2, 2, 255, 255}}},
      {"a circle", R"(<circle cx="8" cy="8" r="6"/>)", {{8, 8, 255, 255}, {1, 1, 0, 0}, {12, 8, 255, 255}, {13, 8, 180, 254}}},
      {"a line element is a path", R"(<line x1="0" y1="8" x2="16" y2="8" stroke="x" stroke-width="2"/>)",
       {{8, 7, 255, 255}, {8, 8, 255, 255}}},
  };
  for (const Case& c : cases) {
    const Icon icon{"t", c.svg, 16};
    const auto mask = icon_coverage(icon, 16);
    ASSERT_EQ(mask.size(), 256U);
    for (const Probe& p : c.probes) {
      const int v = at(mask, 16, p.x, p.y);
      EXPECT_GE(v, p.low) << c.name << " at " << p.x << "," << p.y;
      EXPECT_LE(v, p.high) << c.name << " at " << p.x << "," << p.y;
    }
  }
}

// A zero-length subpath, such as the "h.01" dot of a speaker icon that rounds to nothing at
// 16 px, draws its cap: a dot for round caps, a square for square ones, nothing for butt caps. The
// stroker itself reads before its buffers on such a subpath, so it is never handed one.
TEST(IconCoverage, AZeroLengthSubpathDrawsItsCap) {
  struct Case {
    const char* name;
    const char* path;
    const char* cap;
    std::uint32_t size;
    bool inked;
  };
  const Case cases[] = {
      {"a round dot under a 26.6 unit", "M12 7h.01", "round", 16, true},
      {"the same dot at a size where it is a line", "M12 7h.01", "round", 48, true},
      {"a square dot", "M12 7h.01", "square", 16, true},
      {"a butt dot draws nothing", "M12 7h.01", "butt", 16, false},
      {"a closed dot", "M12 7z", "round", 16, true},
      {"a curve that stays put", "M12 7c0 0 0 0 0 0", "round", 16, true},
      {"a lone move draws nothing", "M12 7", "round", 16, false},
  };
  for (const Case& c : cases) {
    const std::string svg = std::string(R"(<path d=")") + c.path + R"(" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap=")" +
                            c.cap + R"("/>)";
    const Icon icon{"t", svg, 24};
    const auto mask = icon_coverage(icon, c.size);
    // The dot's centre, (12, 7) of 24.
    const std::uint32_t x = c.size / 2, y = c.size * 7 / 24;
    int ink = 0;
    for (const auto v : mask) ink = std::max<int>(ink, v);
    if (c.inked) {
      EXPECT_GT(std::max(at(mask, c.size, x, y), at(mask, c.size, x - 1, y)), 60) << c.name;
    } else {
      EXPECT_EQ(ink, 0) << c.name;
    }
  }
  // A dot beside a line in one path: the line is stroked as before.
  const Icon both{"t", R"(<path d="M12 7h.01M2 20h20" fill="none" stroke="x" stroke-width="2" stroke-linecap="round"/>)", 24};
  const auto mask = icon_coverage(both, 16);
  EXPECT_GT(at(mask, 16, 8, 13), 100) << "the line";
  EXPECT_GT(std::max(at(mask, 16, 8, 4), at(mask, 16, 7, 4)), 60) << "the dot";
}

TEST(IconCoverage, AttributesAndNumbersFollowTheSubset) {
  EXPECT_EQ(attribute(R"(<path fill-rule="evenodd" fill="none")", "fill"), "none");
  EXPECT_EQ(attribute(R"(<path xfill="red")", "fill"), std::nullopt);
  EXPECT_EQ(attribute(R"(<path fill = "red")", "fill"), std::nullopt) << "no spaces around the equals sign";
  EXPECT_EQ(attribute(R"(<path fill="red)", "fill"), std::nullopt) << "no closing quote";
  EXPECT_EQ(attribute("<path\u00a0fill=\"red\"", "fill"), "red") << "any Unicode white space";
  struct Number {
    std::string_view text;
    std::optional<float> value;
    std::string_view rest;
  };
  for (const Number& n : {Number{"1e", 1.0F, "e"}, Number{"+.5,", 0.5F, ","}, Number{"-3.2e2x", -320.0F, "x"},
                          Number{".", std::nullopt, "."}, Number{"4.5.5", 4.5F, ".5"}}) {
    std::string_view scanner = n.text;
    EXPECT_EQ(svg_path::parse_number(scanner), n.value) << n.text;
    EXPECT_EQ(scanner, n.rest) << n.text;
  }
  // Repeated pairs after M are lines; a bad character ends the path with what it has.
  const auto path = svg_path::parse("M0 0 10 0 10 10 ? L 0 10");
  ASSERT_EQ(path.size(), 3U);
  EXPECT_EQ(path[2].verb, macos::smoothing::Verb::Line);
  EXPECT_TRUE(svg_path::parse("L0 0").empty()) << "a path starts with M";
  // An arc ends exactly on its end point.
  const auto arc = svg_path::parse("M0 0a5 5 0 0 1 10 0");
  ASSERT_FALSE(arc.empty());
  EXPECT_EQ(arc.back().verb, macos::smoothing::Verb::Cubic);
  EXPECT_EQ(arc.back().p[2].x, 10.0);
  EXPECT_EQ(arc.back().p[2].y, 0.0);
}

// A view makes its icons anew every turn, so one definition may stand where another stood a
// frame before: the atlas tells them by what they draw, not where they live.
TEST(IconQuad, AnIconIsKnownByItsDefinitionNotByItsAddress) {
  TextSystem system({}, {"Inter", "Inter"});
  Icon slot{"globe", R"(<circle cx="8" cy="8" r="6" fill="none" stroke="c" stroke-width="1.4"/>)", 16};
  const auto globe = system.icon_quad(slot, 16, 0, 0);
  ASSERT_TRUE(globe);
  // Another icon made in the same place, as a freed one's storage is reused.
  slot = Icon{"chevron", R"(<path d="M4 6l4 4 4-4" fill="none" stroke="c" stroke-width="1.5"/>)", 16};
  const auto chevron = system.icon_quad(slot, 16, 0, 0);
  ASSERT_TRUE(chevron);
  EXPECT_NE(std::pair(globe->u, globe->v), std::pair(chevron->u, chevron->v)) << "the chevron has a mask of its own";
  // A copy of a definition elsewhere is the same icon.
  const Icon copy = slot;
  const auto again = system.icon_quad(copy, 16, 0, 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::pair(again->u, again->v), std::pair(chevron->u, chevron->v));
  EXPECT_EQ(atlas_key(copy, 16), atlas_key(slot, 16));
  EXPECT_NE(atlas_key(copy, 16), atlas_key(copy, 20));
}

TEST(IconQuad, IconsComeFromTheAtlasOnceAndNothingIsDrawnForNoInk) {
  TextSystem system({}, {"Inter", "Inter"});
  static const Icon chevron{"chevron", R"(<path d="M6 4l4 4-4 4" fill="none" stroke="c" stroke-width="1.5"/>)", 16};
  static const Icon outside{"outside", R"(<rect x="20" y="20" width="4" height="4"/>)", 16};
  const auto quad = system.icon_quad(chevron, 16, 10.5F, 20);
  ASSERT_TRUE(quad);
  EXPECT_EQ(quad->x, 10.5F);
  EXPECT_EQ(quad->w, 16.0F);
  const auto& placed = system.glyph_atlas().icons.at(atlas_key(chevron, 16));
  ASSERT_TRUE(placed);
  EXPECT_EQ(quad->u, static_cast<float>(placed->x + 1)) << "the quad skips the margin";
  EXPECT_EQ(quad->v, static_cast<float>(placed->y + 1));
  EXPECT_EQ(placed->w, 18U);
  const auto inserts = system.glyph_atlas().inserts();
  EXPECT_TRUE(system.icon_quad(chevron, 16, 0, 0));
  EXPECT_EQ(system.glyph_atlas().inserts(), inserts) << "served from the atlas";

  EXPECT_FALSE(system.icon_quad(outside, 16, 0, 0));
  EXPECT_TRUE(system.glyph_atlas().icons.contains(atlas_key(outside, 16)))
      << "recorded as having no ink";
  EXPECT_FALSE(system.icon_quad(chevron, 0, 0, 0));
  EXPECT_FALSE(system.icon_quad(chevron, 2045, 0, 0));
  EXPECT_FALSE(system.glyph_atlas().icons.contains(atlas_key(chevron, 2045)))
      << "too large is not recorded, so it is tried again";

  // A cleared page takes the icon placements on it and keeps the records of no ink.
  system.begin_frame_pinned(0);
  system.begin_frame_pinned(0);
  const std::vector<std::uint8_t> big(std::size_t{2046} * 2046, 1);
  ASSERT_TRUE(system.glyph_atlas().insert(2046, 2046, big, 0, 0));
  EXPECT_FALSE(system.glyph_atlas().icons.contains(atlas_key(chevron, 16)));
  EXPECT_TRUE(system.glyph_atlas().icons.contains(atlas_key(outside, 16)));
}

}  // namespace
}  // namespace kivra::text::icon
