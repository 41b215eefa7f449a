#include "kivra/theme/theme.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "kivra/theme/scope.hpp"

namespace kivra::theme {
namespace {

TEST(ThemeLoading, Faults) {
  struct Case {
    const char* json;
    bool dark;
    const char* error;
  };
  const Case cases[] = {
      {R"({"light": {}})", true, "theme: no \"dark\" section"},
      {R"({"dark": {}, "light": 3})", false, "theme: no \"light\" section"},
      {R"({"light": {"b": "nope", "a": "gone"}})", false, "theme: unknown colour gone (token a)"},
      {R"({"palette": {"p": "#12"}, "light": {"t": "p"}})", false, "theme: bad hex #12 for p (token t)"},
  };
  for (const Case& c : cases) {
    const auto theme = Theme::from_json(c.json, c.dark);
    ASSERT_FALSE(theme) << c.json;
    EXPECT_EQ(theme.error(), c.error);
  }
  const auto broken = Theme::from_json("{", false);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("theme: ")) << broken.error();
}

TEST(ThemeLoading, PaletteTokensNumbersAndName) {
  const auto theme = Theme::from_json(R"({"palette": {"red": "#ff0000", "shared": "#000", "junk": "#zz"},
    "light": {"alert": "red", "shared": "#fff", "count": 3}, "numbers": {"gap": 4.5, "word": "x"}})",
                                      false);
  ASSERT_TRUE(theme) << theme.error();
  EXPECT_EQ(theme->name(), "theme");
  EXPECT_EQ(theme->try_color("alert"), color::hex("#ff0000"));
  EXPECT_EQ(theme->try_color("red"), color::hex("#ff0000"));
  EXPECT_EQ(theme->try_color("shared"), color::hex("#fff")) << "a token beats a palette entry";
  EXPECT_FALSE(theme->try_color("junk"));
  EXPECT_FALSE(theme->try_color("count"));
  EXPECT_EQ(theme->number("gap"), 4.5F);
  EXPECT_FALSE(theme->number("word"));
}

TEST(ThemeBlend, ModeAndScope) {
  const char* upper = R"({"blend": {"mode": "SRGB", "over": "base"}, "light": {"base": "#ffffff", "t": "#00000080"}})";
  EXPECT_FALSE(Theme::from_json(upper, false)->blend_over());
  const char* missing = R"({"blend": {"mode": "srgb", "over": "gone"}, "light": {"base": "#ffffff"}})";
  EXPECT_FALSE(Theme::from_json(missing, false)->blend_over());

  const auto theme = Theme::from_json(
      R"({"name": "T", "blend": {"mode": "srgb", "over": "base"},
          "light": {"base": "#ffffff", "half": "#00000080", "solid": "#000000ff", "clear": "#00000000"}})",
      false);
  ASSERT_TRUE(theme);
  EXPECT_EQ(theme->blend_over(), color::hex("#ffffff"));
  const color::Color stored = *color::hex("#00000080");
  color::Color outside;
  {
    const Scope srgb = scope(true);
    EXPECT_TRUE(blends_srgb());
    EXPECT_EQ(theme->try_color("half"), stored);
    EXPECT_EQ(theme->try_color("solid"), color::hex("#000000ff"));
  }
  EXPECT_FALSE(blends_srgb());
  outside = *theme->try_color("half");
  EXPECT_NE(outside.a, stored.a);
  EXPECT_EQ(outside.r, stored.r);
  EXPECT_EQ(outside.g, stored.g);
  EXPECT_EQ(outside.b, stored.b);
  EXPECT_EQ(theme->try_color("solid"), color::hex("#000000ff"));
  EXPECT_EQ(theme->try_color("clear"), color::hex("#00000000"));
  EXPECT_EQ(for_blend(stored, color::Color{1, 1, 1, 1}), outside);
  const Scope srgb = scope(true);
  EXPECT_EQ(for_blend(stored, color::Color{1, 1, 1, 1}), stored);
}

TEST(ThemeBlend, SrgbEquivalent) {
  const color::Color c{0.3F, 0.3F, 0.3F, 0.5F};
  EXPECT_EQ(srgb_equivalent(c, c).a, 0.5F) << "no difference to weigh keeps the alpha";
  // Black at half over white: sRGB blending shows mid grey (0.5 encoded), about 0.214 linear.
  const color::Color eq = srgb_equivalent({0, 0, 0, 0.5F}, {1, 1, 1, 1});
  EXPECT_NEAR(1.0F - eq.a, 0.21404F, 1e-4);
}

// Answers are remembered per colour pair: the same colour over another base, or another alpha
// over the same base, must not be handed an earlier pair's answer.
TEST(ThemeBlend, RememberedAnswersKeepTheirPair) {
  const color::Color black_half{0, 0, 0, 0.5F};
  const color::Color white{1, 1, 1, 1};
  const color::Color grey{0.5F, 0.5F, 0.5F, 1};
  const float over_white = srgb_equivalent(black_half, white).a;
  const float over_grey = srgb_equivalent(black_half, grey).a;
  EXPECT_NE(over_white, over_grey);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(srgb_equivalent(black_half, white).a, over_white);
    EXPECT_EQ(srgb_equivalent(black_half, grey).a, over_grey);
  }
  // Many pairs in turn: each still gets its own answer, whatever slot it shares.
  std::vector<float> first;
  for (int i = 1; i < 80; ++i) first.push_back(srgb_equivalent({0, 0, 0, static_cast<float>(i) / 100.0F}, white).a);
  for (int i = 79; i >= 1; --i) {
    EXPECT_EQ(srgb_equivalent({0, 0, 0, static_cast<float>(i) / 100.0F}, white).a, first[static_cast<std::size_t>(i - 1)]);
  }
  EXPECT_GT(first.back(), first.front());
}

TEST(ThemeBlend, NestedScopesRestoreInReverse) {
  EXPECT_FALSE(blends_srgb());
  {
    const Scope outer = scope(true);
    {
      const Scope inner = scope(false);
      EXPECT_FALSE(blends_srgb());
    }
    EXPECT_TRUE(blends_srgb());
  }
  EXPECT_FALSE(blends_srgb());
}

TEST(ThemeLookupDeathTest, UnknownTokenNamesSimilarOnes) {
  const auto theme = Theme::from_json(
      R"({"name": "RozoDedu", "light": {"a-base": "#fff", "b-base": "#fff", "c-base": "#fff", "d-base": "#fff",
          "e-base": "#fff", "f-base": "#fff", "g-base": "#fff", "other": "#fff"}})",
      false);
  ASSERT_TRUE(theme);
  EXPECT_DEATH(theme->color("x-base"),
               R"(theme "RozoDedu" has no colour x-base; similar: \["a-base", "b-base", "c-base", "d-base", )"
               R"("e-base", "f-base"\])");
}

TEST(DesignTokens, AccentsAndNeutralSlots) {
  EXPECT_EQ(tok::accent(6, false), tok::accent(0, false));
  EXPECT_EQ(tok::accent(0, false), color::oklch(0.6F, 0.17F, 256.0F));
  EXPECT_EQ(tok::accent(3, true), color::oklch(0.74F, 0.16F, 58.0F));
  const tok::Tokens light = tok::theme(false);
  const tok::Tokens dark = tok::theme(true);
  EXPECT_EQ(light.background.hex(), "#f0f1f4ff");
  EXPECT_EQ(dark.background.hex(), "#121314ff");
  EXPECT_EQ(light.surface.hex(), "#ffffffff");
  EXPECT_EQ(light.hairline, (color::Color{0, 0, 0, 0.1F}));
  EXPECT_EQ(dark.hairline.hex(), "#ffffff0d");
  EXPECT_EQ(dark.hairline.a, 0.05F);
}

}  // namespace
}  // namespace kivra::theme
