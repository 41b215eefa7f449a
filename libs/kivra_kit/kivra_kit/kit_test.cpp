#include "kivra_kit/kit.hpp"

#include <gtest/gtest.h>

#include "kivra/theme/scope.hpp"
#include "kivra/theme/theme.hpp"
#include "kivra_kit/css.hpp"

namespace kivra_kit::kit {
namespace {

TEST(KitPalette, NeutralHelpers) {
  const Kit light = Kit::neutral(false);
  Color accent = kivra::tok::accent(0, false);
  accent.a = 0.3F;
  EXPECT_EQ(light.selection(), accent) << "without a blend base the colour is returned as built";
  const Color clear = light.light(0);
  EXPECT_EQ(clear.a, 0.0F);
  EXPECT_EQ(clear.r, light.light_base.r);
  EXPECT_EQ(light.alpha(Color{0.2F, 0.3F, 0.4F, 0.9F}, 0.5F), (Color{0.2F, 0.3F, 0.4F, 0.5F}));
  EXPECT_EQ(light.dark_a(0.25F), (Color{0, 0, 0, 0.25F}));
  EXPECT_TRUE(light.shadow_switch_off.empty());
  EXPECT_TRUE(light.drawn(light.shadow_switch_on).empty());
  EXPECT_FALSE(light.themed);
  EXPECT_EQ(light.icon_close, light.icon_close_small);
  EXPECT_EQ(light.icon_check->id, "kit-check");
  EXPECT_EQ(light.icon_dash->view_box, 20.0F);
  EXPECT_EQ(light.text_label.line_height, 19.5F);
}

TEST(KitPalette, BlendBaseAndRingHook) {
  Kit kit = Kit::neutral(false);
  kit.blend_base = Color{1, 1, 1, 1};
  const Color outside = kit.selection();
  EXPECT_NE(outside.a, 0.3F);
  EXPECT_EQ(outside.r, kit.text_accent.r);
  {
    const kivra::theme::Scope srgb = kivra::theme::scope(true);
    EXPECT_EQ(kit.selection().a, 0.3F);
  }
  EXPECT_EQ(kit.light(0).a, 0.0F);
  kit.ring_colour_hook = [](const Colors& c, std::span<const ShadowLayer>) { return c.border_focus; };
  const Shadows drawn = kit.drawn(kit.shadow_raised);
  ASSERT_EQ(drawn.size(), 2U);
  EXPECT_EQ(drawn[0].color, kit.shadow_raised[0].color) << "a blurred layer keeps its colour";
  EXPECT_EQ(drawn[1].color, kit.border_focus) << "the hairline ring takes the hook's colour";
}

TEST(KitPalette, FieldRoles) {
  Kit kit = Kit::neutral(true);
  kit.blend_base = kit.bg_base;
  const FieldRoles f = kit.field();
  EXPECT_EQ(f.text, kit.text_base);
  EXPECT_EQ(f.error, kit.danger.fg);
  EXPECT_EQ(f.press_alpha, kit.overlay_pressed.a);
  EXPECT_EQ(f.clear_icon, kit.icon_close_small);
  EXPECT_EQ(f.shadows, kit.shadow_button_neutral);
  EXPECT_EQ(f.blend_base, kit.bg_base);
  EXPECT_FALSE(f.colours_invalid_text) << "the neutral kit does not colour invalid text";
}

TEST(KitPalette, LightAndDarkDifferOnlyInColours) {
  Kit light = Kit::neutral(false);
  const Kit dark = Kit::neutral(true);
  EXPECT_NE(light.background_base, dark.background_base);
  EXPECT_NE(light.success.bg, dark.success.bg);
  EXPECT_EQ(light.text_body, dark.text_body);
  EXPECT_EQ(light.spring_gentle, dark.spring_gentle);
  EXPECT_EQ(light.radius_xl, dark.radius_xl);
}

TEST(KitCss, SplitLayers) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> pieces;
  };
  const Case cases[] = {
      {"", {""}},
      {"a, b,", {"a", "b", ""}},
      {" rgb(1, 2, 3) 1px ,\u00a0x", {"rgb(1, 2, 3) 1px", "x"}},
      {"a) , b", {"a) , b"}},  // depth is not clamped: the comma stands at depth -1
  };
  for (const Case& c : cases) EXPECT_EQ(css::split_layers(c.text), c.pieces) << c.text;
}

TEST(KitCss, ShadowLayers) {
  const Color white{1, 1, 1, 1};
  const Shadows parsed = css::shadows(
      "#000000ff 1px 2px 3px -1px, #00000000 0px 0px 0px 0px, #ffffffff 0px -0.5px inset, #zz 1px, 4px #000000ff",
      white);
  ASSERT_EQ(parsed.size(), 3U);
  EXPECT_EQ(parsed[0], (ShadowLayer{1, 2, 3, -1, Color{0, 0, 0, 1}, false}));
  EXPECT_EQ(parsed[1], (ShadowLayer{0, -0.5F, 0, 0, Color{1, 1, 1, 1}, true}));
  EXPECT_EQ(parsed[2], (ShadowLayer{4, 0, 0, 0, Color{0, 0, 0, 1}, false}));
  const Shadows half = css::shadows("#00000080 0 1px", white);
  ASSERT_EQ(half.size(), 1U);
  EXPECT_EQ(half[0].color, kivra::theme::srgb_equivalent(*kivra::color::hex("#00000080"), white));
  EXPECT_TRUE(css::shadows("#000 1px, #000 #zz 2px", white).size() == 1U) << "an unparsable colour clears it";
}

}  // namespace
}  // namespace kivra_kit::kit
