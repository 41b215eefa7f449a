#include "kivra_theme_rozodedu/kit.hpp"

#include <gtest/gtest.h>

#include "base/json_value.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra/theme/theme.hpp"

namespace kivra_theme_rozodedu {
namespace {

using kivra::color::Color;
using kivra_kit::kit::Kit;

Color hex(std::string_view text) { return *kivra::color::hex(text); }

TEST(BuiltInTheme, TheFileHoldsEveryTokenWithTheValuesTheKitReads) {
  const auto doc = base::json::Value::parse(theme_json());
  ASSERT_TRUE(theme_json().ends_with("\n"));
  EXPECT_EQ(doc["name"], "RozoDedu");
  EXPECT_EQ(doc["light"].size(), 1197U);
  EXPECT_EQ(doc["dark"].size(), 1197U);
  EXPECT_EQ(doc["shadows"]["light"].size(), 20U);
  EXPECT_EQ(doc["numbers"].size(), 66U);
  for (const auto& [name, value] : doc["light"].items()) {
    EXPECT_TRUE(doc["dark"].contains(name)) << name;
    EXPECT_EQ(value.get<std::string>().size(), 9U) << name;
  }
  struct Token {
    const char* name;
    const char* light;
    const char* dark;
  };
  const Token tokens[] = {
      {"background-base", "#f8f8f8ff", "#121212ff"},
      {"v2-background-bg-base", "#ffffffff", "#161616ff"},
      {"v2-background-bg-button-neutral", "#ffffffff", "#ffffff0f"},
      {"v2-border-border-base", "#0000001a", "#ffffff1a"},
      {"v2-overlay-simple-overlay-contrast-hover", "#ffffff1f", "#0000003d"},
      {"v2-alpha-dark-8", "#00000014", "#00000014"},
      {"v2-grey-300", "#eeeeeeff", "#eeeeeeff"},
      {"v2-state-border-info", "#c3d4fdff", "#2c47c8ff"},
      {"icon-strong-base", "#1d1917ff", "#ede8e4ff"},
  };
  for (const Token& t : tokens) {
    EXPECT_EQ(doc["light"][t.name], t.light) << t.name;
    EXPECT_EQ(doc["dark"][t.name], t.dark) << t.name;
  }
  for (const char* missing : {"surface-hover", "surface-disabled", "icon-weaker"}) {
    EXPECT_FALSE(doc["light"].contains(missing)) << missing;
  }
  EXPECT_EQ(doc["numbers"]["font-weight-bold"], 670);
  EXPECT_EQ(doc["numbers"]["letter-spacing-tightest"], -0.32);
}

TEST(BuiltInTheme, KitRolesFollowTheBlendMode) {
  const Kit* in_scope = nullptr;
  {
    const kivra::theme::Scope srgb = kivra::theme::scope(true);
    in_scope = &kit(false);
    EXPECT_EQ(&kit(false), in_scope);
  }
  const Kit& outside = kit(false);
  ASSERT_NE(&outside, in_scope);
  EXPECT_EQ(in_scope->border_base, hex("#0000001a"));
  const Color white{1, 1, 1, 1};
  EXPECT_EQ(outside.border_base, kivra::theme::srgb_equivalent(hex("#0000001a"), white));
  EXPECT_NE(outside.border_base.a, in_scope->border_base.a);
  EXPECT_EQ(outside.text_faint, in_scope->text_faint);
  EXPECT_EQ(outside.text_faint, hex("#808080ff"));
  for (auto role : {&Kit::contrast_sheen, &Kit::contrast_hover, &Kit::overlay_contrast_hover,
                    &Kit::overlay_contrast_pressed, &Kit::depth_top, &Kit::depth_bottom}) {
    EXPECT_EQ(outside.*role, in_scope->*role);
  }
  EXPECT_EQ(outside.contrast_sheen, hex("#ffffff33"));
  EXPECT_EQ(outside.background_base, hex("#f8f8f8ff"));
  EXPECT_EQ(outside.blend_base, white);
  EXPECT_EQ(outside.surface_hover, Color{});
  EXPECT_EQ(outside.icon_weaker, hex("#6f6f6fff"));
  EXPECT_EQ(outside.light_base, white);
  EXPECT_EQ(outside.danger.icon, outside.danger.fg);
  EXPECT_EQ(outside.info.icon, hex("#912a9aff"));
  EXPECT_TRUE(outside.themed);
  EXPECT_EQ(outside.text_body.weight, 440.0F);
  EXPECT_EQ(outside.text_body.letter_spacing, -0.04F);
  EXPECT_EQ(outside.spring_quick.duration, 0.2F);
  const Color selection = outside.selection();
  EXPECT_EQ(selection.r, outside.text_accent.r);
  EXPECT_NE(selection.a, 0.3F);
}

TEST(BuiltInTheme, ShadowStacks) {
  const Kit& light = kit(false);
  const Kit& dark = kit(true);
  EXPECT_EQ(&kit(true), &dark) << "one kit per appearance and blend mode";
  EXPECT_EQ(light.shadow_raised.size(), 3U) << "the transparent placeholder is dropped";
  EXPECT_EQ(dark.shadow_raised.size(), 4U);
  EXPECT_EQ(light.shadow_switch_on.size(), 3U);
  for (const auto& layer : light.shadow_switch_on) EXPECT_TRUE(layer.inset);
  EXPECT_EQ(dark.shadow_switch_off.size(), 2U);
  EXPECT_EQ(light.shadow_md.size(), 3U);
  EXPECT_EQ(light.shadow_xs.size(), 3U);
  EXPECT_EQ(light.shadow_raised[1].y, 1.0F);
  EXPECT_EQ(light.shadow_raised[1].spread, -1.0F);
  EXPECT_EQ(dark.shadow_raised[3].y, -0.5F);
  EXPECT_EQ(light.shadow_floating[0].blur, 16.0F);
  EXPECT_EQ(light.shadow_button_contrast[2].inset, true);
}

TEST(BuiltInTheme, IconsNamedAndSized) {
  EXPECT_EQ(icons::STOP.id, "stop");
  EXPECT_EQ(icons::STOP.view_box, 20.0F);
  EXPECT_EQ(icons::XMARK_SMALL.view_box, 16.0F);
  EXPECT_EQ(icons::CHECK_SMALL.view_box, 20.0F);
}

}  // namespace
}  // namespace kivra_theme_rozodedu
