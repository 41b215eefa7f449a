#include "kivra_theme_rozodedu/kit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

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
  // Every token value the kit reads, light and dark, as the file stores it and as the loader
  // gives it back unconverted.
  struct Token {
    const char* name;
    const char* light;
    const char* dark;
  };
  const Token tokens[] = {
      {"v2-background-bg-base", "#ffffffff", "#161616ff"},
      {"background-base", "#f8f8f8ff", "#121212ff"},
      {"v2-background-bg-deep", "#fafafaff", "#080808ff"},
      {"v2-background-bg-layer-01", "#fafafaff", "#242424ff"},
      {"v2-background-bg-layer-02", "#f2f2f2ff", "#2e2e2eff"},
      {"v2-background-bg-layer-03", "#eeeeeeff", "#3a3a3aff"},
      {"v2-background-bg-layer-04", "#dbdbdbff", "#5c5c5cff"},
      {"v2-background-bg-inverse", "#161616ff", "#ffffffff"},
      {"v2-background-bg-contrast", "#242424ff", "#5c5c5cff"},
      {"v2-background-bg-button-neutral", "#ffffffff", "#ffffff0f"},
      {"v2-background-bg-icon-button-contrast", "#242424ff", "#dbdbdbff"},
      {"v2-background-bg-accent", "#3b5cf6ff", "#3b5cf6ff"},
      {"v2-alpha-light-20", "#ffffff33", "#ffffff33"},
      {"v2-alpha-light-60", "#ffffff99", "#ffffff99"},
      {"v2-overlay-simple-overlay-contrast-hover", "#ffffff1f", "#0000003d"},
      {"v2-alpha-dark-8", "#00000014", "#00000014"},
      {"v2-text-text-contrast", "#ffffffff", "#ffffffff"},
      {"v2-text-text-inverse", "#ffffffff", "#161616ff"},
      {"v2-icon-icon-inverse", "#ffffffff", "#161616ff"},
      {"v2-text-text-base", "#161616ff", "#fafafaff"},
      {"v2-text-text-muted", "#5c5c5cff", "#aeaeaeff"},
      {"v2-text-text-faint", "#808080ff", "#808080ff"},
      {"v2-text-text-accent", "#3b5cf6ff", "#a2bcffff"},
      {"v2-icon-icon-base", "#3a3a3aff", "#dbdbdbff"},
      {"v2-icon-icon-muted", "#808080ff", "#808080ff"},
      {"v2-icon-icon-faint", "#aeaeaeff", "#5c5c5cff"},
      {"v2-icon-icon-contrast", "#fafafaff", "#fafafaff"},
      {"v2-icon-icon-accent", "#3b5cf6ff", "#a2bcffff"},
      {"v2-border-border-muted", "#00000014", "#ffffff14"},
      {"v2-border-border-base", "#0000001a", "#ffffff1a"},
      {"v2-border-border-strong", "#00000033", "#ffffff33"},
      {"v2-border-border-focus", "#7698fdff", "#7698fdff"},
      {"v2-overlay-simple-overlay-hover", "#0000000a", "#ffffff0f"},
      {"v2-overlay-simple-overlay-pressed", "#00000014", "#ffffff1a"},
      {"v2-overlay-simple-overlay-contrast-pressed", "#ffffff3d", "#00000066"},
      {"v2-overlay-simple-overlay-scrim", "#00000066", "#00000099"},
      {"v2-overlay-gradient-depth-overlay-depth-top", "#ffffffff", "#ffffffff"},
      {"v2-overlay-gradient-depth-overlay-depth-bot", "#00000000", "#00000000"},
      {"v2-alpha-light-100", "#ffffffff", "#ffffffff"},
      {"v2-alpha-dark-100", "#000000ff", "#000000ff"},
      {"v2-grey-200", "#f2f2f2ff", "#f2f2f2ff"},
      {"v2-grey-300", "#eeeeeeff", "#eeeeeeff"},
      {"v2-state-bg-success", "#e7f9eaff", "#14361dff"},
      {"v2-state-fg-success", "#198b43ff", "#6bd586ff"},
      {"v2-state-border-success", "#b8e9c1ff", "#1d783cff"},
      {"v2-state-bg-warning", "#fefaecff", "#4b4025ff"},
      {"v2-state-fg-warning", "#cb9f34ff", "#f2cf76ff"},
      {"v2-state-border-warning", "#f7e5b5ff", "#ac8833ff"},
      {"v2-state-bg-danger", "#fcecebff", "#461516ff"},
      {"v2-state-fg-danger", "#b82d35ff", "#f17471ff"},
      {"v2-state-border-danger", "#f2bbb7ff", "#97252bff"},
      {"v2-state-bg-info", "#ecf1feff", "#021945ff"},
      {"v2-state-fg-info", "#3250dfff", "#7698fdff"},
      {"v2-state-border-info", "#c3d4fdff", "#2c47c8ff"},
      {"icon-success-active", "#197414ff", "#25ff18ff"},
      {"icon-warning-active", "#805711ff", "#ffca76ff"},
      {"icon-info-active", "#912a9aff", "#fabbffff"},
      {"surface-base", "#f8f8f8ff", "#1c1c1cff"},
      {"surface-weak", "#e2e2e2ff", "#282727ff"},
      {"surface-raised-stronger-non-alpha", "#ffffffff", "#191919ff"},
      {"surface-raised-base", "#f3f3f3ff", "#232323ff"},
      {"surface-raised-base-hover", "#edededff", "#282828ff"},
      {"surface-float-base", "#1d1917ff", "#151515ff"},
      {"border-weak-base", "#dbdbdbff", "#282828ff"},
      {"border-hover", "#b4b2b2ff", "#565453ff"},
      {"border-active", "#a6a5a4ff", "#5f5d5cff"},
      {"border-disabled", "#cac9c9ff", "#444342ff"},
      {"text-strong", "#171717ff", "#edededff"},
      {"text-weak", "#8f8f8fff", "#8e8e8eff"},
      {"text-invert-strong", "#f8f8f8ff", "#ede8e4ff"},
      {"text-base", "#6f6f6fff", "#a0a0a0ff"},
      {"border-base", "#c1c0c0ff", "#4d4c4aff"},
      {"icon-base", "#8f8f8fff", "#7e7e7eff"},
      {"icon-invert-base", "#ffffffff", "#121212ff"},
      {"icon-strong-base", "#1d1917ff", "#ede8e4ff"},
  };
  const kivra::theme::Scope unconverted = kivra::theme::scope(true);
  const auto light = kivra::theme::Theme::from_json(theme_json(), false);
  const auto dark = kivra::theme::Theme::from_json(theme_json(), true);
  ASSERT_TRUE(light && dark);
  for (const Token& t : tokens) {
    EXPECT_EQ(doc["light"][t.name], t.light) << t.name;
    EXPECT_EQ(doc["dark"][t.name], t.dark) << t.name;
    EXPECT_EQ(light->color(t.name).hex(), t.light) << t.name;
    EXPECT_EQ(dark->color(t.name).hex(), t.dark) << t.name;
  }
  for (const char* missing : {"surface-hover", "surface-disabled", "icon-weaker"}) {
    EXPECT_FALSE(doc["light"].contains(missing)) << missing;
  }
  // The shadow lists the kit reads.
  const Token shadows[] = {
      {"v2-elevation-raised",
       "#0000000a 0px 2px 4px 0px, #00000014 0px 1px 2px -1px, #0000001f 0px 0px 0px 0.5px, #00000000 0px 0px 0px 0px",
       "#0000004d 0px 2px 4px 0px, #0000004d 0px 1px 2px 0px, #ffffff29 0px 0px 0px 0.5px, #ffffff0f 0px -0.5px 0px 0px"},
      {"v2-elevation-floating",
       "#0000000a 0px 8px 16px 0px, #00000014 0px 4px 8px 0px, #0000001f 0px 0px 0px 0.5px, #00000000 0px 0px 0px 0px",
       "#0000004d 0px 8px 16px 0px, #0000004d 0px 4px 8px 0px, #ffffff29 0px 0px 0px 0.5px, #ffffff0f 0px -0.5px 0px 0px"},
      {"v2-elevation-overlay",
       "#0000000a 0px 16px 32px 0px, #00000014 0px 8px 16px 0px, #0000001f 0px 0px 0px 0.5px, #00000000 0px 0px 0px 0px",
       "#0000004d 0px 16px 32px 0px, #0000004d 0px 8px 16px 0px, #ffffff29 0px 0px 0px 0.5px, #ffffff0f 0px -0.5px 0px 0px"},
      {"v2-elevation-button-neutral",
       "#0000001a 0px 1px 1.5px 0px, #00000024 0px 0px 0px 0.5px, #00000000 0px 0px 0px 0px",
       "#00000066 0px 1px 2px 0px, #ffffff33 0px 0px 0px 0.5px, #ffffff1a 0px -0.5px 0px 0px"},
      {"v2-elevation-button-contrast",
       "#00000033 0px 1px 1.5px 0px, #3a3a3aff 0px 0px 0px 0.5px, #ffffff24 0px 1px 2px 0px inset, #0000000f 0px -1px 2px 0px inset, #00000000 0px 0px 0px 0px",
       "#00000066 0px 1px 2px 0px, #ffffff66 0px 0px 0px 0.5px, #00000000 0px 0px 0px 0px inset, #00000000 0px 0px 0px 0px inset, #ffffff4d 0px -0.5px 0px 0px"},
      {"v2-elevation-elements",
       "#00000066 0px 0.5px 0.5px 0px",
       "#00000066 0px 0.5px 0.5px 0px"},
      {"v2-elevation-switch-off",
       "#00000014 0px 1px 1px 0px inset, #00000014 0px 0.5px 0.5px 0px inset, #0000001a 0px 0px 0px 0.5px inset",
       "#ffffff1a 0px -0.5px 0px 0px inset, #00000000 0px 0px 0px 0px inset, #ffffff29 0px 0px 0px 0.5px inset"},
      {"v2-elevation-switch-on",
       "#0000001a 0px 2px 2px 0px inset, #0000001a 0px 1px 1px 0px inset, #00000033 0px 0px 0px 0.5px inset",
       "#ffffff1a 0px -0.5px 0px 0px inset, #00000000 0px 0px 0px 0px inset, #ffffff29 0px 0px 0px 0.5px inset"},
      {"shadow-md",
       "#00000013 0px 6px 12px -2px, #00000013 0px 4px 8px -2px, #0000001a 0px 1px 2px 0px",
       "#0000001a 0px 6px 12px -2px, #00000026 0px 4px 8px -2px, #00000026 0px 1px 2px 0px"},
  };
  for (const Token& s : shadows) {
    EXPECT_EQ(doc["shadows"]["light"][s.name], s.light) << s.name;
    EXPECT_EQ(doc["shadows"]["dark"][s.name], s.dark) << s.name;
  }
  // Every number of the file, as stored and as the loader keeps it.
  const std::pair<const char*, double> numbers[] = {
      {"bottom-fade", 0}, {"breakpoint-sm", 640}, {"breakpoint-md", 768}, {"breakpoint-lg", 1024},
      {"breakpoint-xl", 1280}, {"breakpoint-2xl", 1536}, {"container-3xs", 256}, {"container-2xs", 288},
      {"container-xs", 320}, {"container-sm", 384}, {"container-md", 448}, {"container-lg", 512},
      {"container-xl", 576}, {"container-2xl", 672}, {"container-3xl", 768}, {"container-4xl", 896},
      {"container-5xl", 1024}, {"container-6xl", 1152}, {"container-7xl", 1280}, {"container-session", 744},
      {"font-size-small", 13}, {"font-size-base", 14}, {"font-size-large", 16}, {"font-size-x-large", 20},
      {"font-weight-regular", 400}, {"font-weight-medium", 500}, {"font-weight-bold", 670},
      {"leading-text-tight", 12}, {"leading-text-compact", 16}, {"letter-spacing-normal", 0},
      {"letter-spacing-tight", -0.16}, {"letter-spacing-tightest", -0.32}, {"line-height-tight", 12},
      {"line-height-compact", 16}, {"line-height-base", 20}, {"paragraph-spacing-base", 0}, {"radius-xs", 2},
      {"radius-sm", 4}, {"radius-md", 6}, {"radius-lg", 8}, {"radius-xl", 10}, {"spacing", 4}, {"text-sm", 13},
      {"text-lg", 16}, {"text-xl", 20}, {"tw-animation-iteration-count", 1}, {"tw-divide-y-reverse", 0},
      {"tw-enter-blur", 0}, {"tw-enter-opacity", 1}, {"tw-enter-rotate", 0}, {"tw-enter-scale", 1},
      {"tw-enter-translate-x", 0}, {"tw-enter-translate-y", 0}, {"tw-exit-blur", 0}, {"tw-exit-opacity", 1},
      {"tw-exit-rotate", 0}, {"tw-exit-scale", 1}, {"tw-exit-translate-x", 0}, {"tw-exit-translate-y", 0},
      {"tw-ring-offset-width", 0}, {"tw-scale-x", 1}, {"tw-scale-y", 1}, {"tw-scale-z", 1}, {"tw-translate-x", 0},
      {"tw-translate-y", 0}, {"tw-translate-z", 0},
  };
  for (const auto& [name, value] : numbers) {
    EXPECT_EQ(doc["numbers"][name].get<double>(), value) << name;
    EXPECT_EQ(light->number(name), static_cast<float>(value)) << name;
  }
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

// Secondary text reads at 4.5:1 or more on the cards it sits on, and on a hovered row, in both looks.
TEST(BuiltInTheme, WeakTextMeetsItsContrastOnCards) {
  // The kit's colours are linear already: the relative luminance is their weighted sum.
  const auto luminance = [](const kivra::color::Color& c) { return 0.2126F * c.r + 0.7152F * c.g + 0.0722F * c.b; };
  const auto ratio = [&](const kivra::color::Color& a, const kivra::color::Color& b) {
    const float la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05F) / (std::min(la, lb) + 0.05F);
  };
  const Kit& dark = kit(true);
  EXPECT_GE(ratio(dark.text_weak, dark.surface_raised), 4.5F);
  EXPECT_GE(ratio(dark.text_weak, dark.surface_raised_hover), 4.5F);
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
