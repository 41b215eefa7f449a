#include "kivra/text/hidden_axes.hpp"

#include <gtest/gtest.h>

#include "base/file.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/testing/font_tables.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::text::hidden_axes {
namespace {

// An 'fvar' table of the given axes and instances, as a font carries it.
std::vector<std::uint8_t> fvar(const FontAxes& f) {
  std::vector<std::uint8_t> t;
  auto put16 = [&](std::uint32_t v) {
    t.push_back(static_cast<std::uint8_t>(v >> 8));
    t.push_back(static_cast<std::uint8_t>(v));
  };
  auto put32 = [&](std::uint32_t v) {
    put16(v >> 16);
    put16(v & 0xFFFF);
  };
  auto fixed = [&](float v) { put32(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536.0F)))); };
  put16(1);
  put16(0);
  put16(16);
  put16(2);
  put16(static_cast<std::uint32_t>(f.axes.size()));
  put16(20);
  put16(static_cast<std::uint32_t>(f.instances.size()));
  put16(static_cast<std::uint32_t>(4 + 4 * f.axes.size()));
  for (const Axis& a : f.axes) {
    put32(a.tag);
    fixed(a.default_value - 100);
    fixed(a.default_value);
    fixed(a.default_value + 1000);
    put16(a.hidden ? 1 : 0);
    put16(256);
  }
  for (const auto& coords : f.instances) {
    put16(257);
    put16(0);
    for (float c : coords) fixed(c);
  }
  return t;
}

const std::uint32_t WGHT = engine::tag("wght");
const std::uint32_t OPSZ = engine::tag("opsz");
const std::uint32_t WDTH = engine::tag("wdth");
const std::uint32_t SLNT = engine::tag("slnt");

TEST(HiddenAxes, HiddenValuesFollowTheNamedInstancesOfTheWeight) {
  // wght visible, opsz hidden (default 14), slnt visible (default 0).
  const FontAxes font{{{WGHT, 400, false}, {OPSZ, 14, true}, {SLNT, 0, false}},
                      {{100, 10, 0}, {400, 14, 0}, {700, 20, 0}, {700, 30, 0}, {900, 40, -10}, {900, 18, 0}}};
  const auto parsed = parse_fvar(fvar(font));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->axes.size(), 3U);
  EXPECT_TRUE(parsed->axes[1].hidden);
  EXPECT_EQ(parsed->instances.size(), 6U);
  struct Case {
    float weight;
    std::vector<engine::Variation> want;
  };
  const Case cases[] = {
      {700, {{OPSZ, 20}}},   // an instance hit exactly; of two at 700 the one nearer the default
      {550, {{OPSZ, 17}}},   // halfway between 400 and 700
      {50, {{OPSZ, 10}}},    // below the lightest
      {1000, {{OPSZ, 18}}},  // above the heaviest: the slanted 900 moves a visible axis and is ignored
      {400, {}},             // the default's value is not listed
      {400.0001F, {}},       // nor one within 0.001 of it
  };
  for (const Case& c : cases) {
    const auto got = hidden_axes(*parsed, c.weight);
    ASSERT_EQ(got.size(), c.want.size()) << c.weight;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].tag, c.want[i].tag) << c.weight;
      EXPECT_NEAR(got[i].value, c.want[i].value, 1e-4) << c.weight;
    }
  }
}

TEST(HiddenAxes, FontsWithoutWeightHiddenAxesOrInstancesGetNothing) {
  EXPECT_TRUE(hidden_axes({{{WDTH, 100, true}}, {{75}}}, 700).empty()) << "no weight axis";
  EXPECT_TRUE(hidden_axes({{{WGHT, 400, false}, {WDTH, 100, false}}, {{700, 75}}}, 700).empty()) << "none hidden";
  EXPECT_TRUE(hidden_axes({{{WGHT, 400, false}, {WDTH, 100, true}}, {}}, 700).empty()) << "no instances";
  // When every instance moves a visible axis, all of them count.
  const FontAxes slanted{{{WGHT, 400, false}, {OPSZ, 14, true}, {SLNT, 0, false}}, {{400, 14, -10}, {700, 24, -10}}};
  const auto got = hidden_axes(slanted, 700);
  ASSERT_EQ(got.size(), 1U);
  EXPECT_FLOAT_EQ(got[0].value, 24);
  EXPECT_FALSE(parse_fvar(std::vector<std::uint8_t>(10, 0))) << "a table too short";
}

// No installed font is variable: DejaVu Sans with an 'fvar' added stands in for one. The text
// system reads the table of a selection's primary font, once per selection.
TEST(HiddenAxes, ASelectionTakesItsPrimaryFontsHiddenAxesOnceAndSharesThem) {
  const std::string plain = base::file::read_file(testing::need(testing::DEJAVU_SANS)).value_or("");
  const FontAxes axes{{{WGHT, 400, false}, {OPSZ, 14, true}}, {{400, 14}, {700, 20}}};
  const std::string variable = testing::with_tables(plain, {{engine::tag("fvar"), fvar(axes)}});
  const tok::Family dejavu = tok::Family::named("DejaVu Sans");
  struct Case {
    const std::string* file;
    float weight;
    std::vector<engine::Variation> want;
  };
  const Case cases[] = {{&variable, 700, {{OPSZ, 20}}}, {&variable, 550, {{OPSZ, 17}}}, {&variable, 400, {}}, {&plain, 700, {}}};
  for (const Case& c : cases) {
    const FontData data = std::as_bytes(std::span(*c.file));
    TextSystem system(std::span(&data, 1), {"DejaVu Sans", "DejaVu Sans"}, fonts::SystemFontIndex{});
    const TextSystem::Variations got = system.selection_axes(dejavu, c.weight, false);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), c.want.size()) << c.weight;
    for (std::size_t i = 0; i < got->size(); ++i) {
      EXPECT_EQ((*got)[i].tag, c.want[i].tag);
      EXPECT_NEAR((*got)[i].value, c.want[i].value, 1e-4) << c.weight;
    }
    EXPECT_EQ(system.selection_axes(dejavu, c.weight, false), got) << "the same shared list";
    // Laying text out with the selection's axes must not disturb the layout.
    el::text_spec::TextFont font;
    font.family = dejavu;
    font.weight = c.weight;
    EXPECT_GT(system.layout_rich("Axes", {}, font, hash::WrapWidth::none(), 1)->width(), 0.0F);
  }
}

}  // namespace
}  // namespace kivra::text::hidden_axes
