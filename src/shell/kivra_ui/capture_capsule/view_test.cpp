#include "kivra_ui/capture_capsule/view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app_settings/apply.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/overlay_host/backdrop.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::capture_capsule {
namespace {

namespace cp = capsule_phase;
using kivra::el::El;

const El* find_key(const El& el, std::string_view key) {
  if (el.key_text == key) return &el;
  for (const auto& kid : el.kids) {
    if (const El* found = find_key(kid, key)) return found;
  }
  return nullptr;
}

const kivra::el::visual::VisualCold& cold_of(const El& el) {
  return el.visual.cold ? *el.visual.cold : kivra::el::visual::default_cold();
}

// A scene showing the recording row, placed.
CapsuleScene recording() {
  CapsuleScene scene;
  scene.surface.set_phase(cp::Recording{false, 0}, 0);
  const auto deferred = *scene.surface.deferred;
  scene.surface.place_regions(deferred.rect, deferred.items, 0.1);
  return scene;
}

TEST(CapsuleView, ThePillsRadiusIsHalfItsHeightUpTo14) {
  EXPECT_EQ(view::shell_radius(20), 10);
  EXPECT_EQ(view::shell_radius(40), 14);
  EXPECT_EQ(view::shell_radius(28), 14);
  EXPECT_EQ(view::shell_radius(9), 4.5F);
}

TEST(CapsuleView, TheShellDrawsThePillAndTheClipWindowHoldsTheRegionsInOverlayPoints) {
  support::UiLanguageGuard language;
  CapsuleScene scene = recording();
  const auto& pill = scene.surface.rect;
  ASSERT_EQ(pill.height, 40);
  const El root = view::build(scene, view::Context{true, 1, false});
  ASSERT_EQ(root.key_text, "panel");
  const El* shell = find_key(root, "shell");
  const El* clip = find_key(root, "clip");
  const El* inner = find_key(root, "inner");
  const El* content = find_key(root, "content");
  ASSERT_TRUE(shell && clip && inner && content);
  const auto& kit = kivra_theme_rozodedu::kit(true);
  EXPECT_EQ(shell->visual.fill, kit.bg_base);
  EXPECT_EQ(shell->visual.radii[0], 14);
  EXPECT_EQ(shell->visual.opacity, 1);
  EXPECT_EQ(shell->label_text, "Capture");
  EXPECT_EQ(cold_of(*shell).shadows.size(), kit.drawn(kit.shadow_floating).size());
  // The clip follows the pill's outline; the content beneath it does not move with the pill.
  EXPECT_TRUE(cold_of(*clip).clip.children);
  EXPECT_EQ(cold_of(*clip).clip.radii, (std::array<float, 4>{14, 14, 14, 14}));
  EXPECT_NE(clip->handlers, nullptr) << "the clip reports the pointer's hover";
  std::vector<std::string> keys, wanted;
  for (const auto& kid : content->kids) keys.push_back(kid.key_text.value_or(""));
  for (const auto& region : scene.surface.regions) wanted.push_back(region.key);
  EXPECT_EQ(keys, wanted);
  // Not yet placed: the shell is there but clear.
  CapsuleScene fresh;
  fresh.surface.set_phase(cp::Recording{false, 0}, 0);
  const El first = view::build(fresh, view::Context{});
  ASSERT_NE(find_key(first, "shell"), nullptr);
  EXPECT_EQ(find_key(first, "shell")->visual.opacity, 0);
}

// Over a picture of the desktop the shell is frosted: its ground translucent over a backdrop blur.
// With no picture (the grab failed, or no grab yet) the ground is opaque and nothing is blurred,
// so the shell never shows the desktop unblurred through it.
TEST(CapsuleView, TheShellIsFrostedOnlyOverAPictureOfTheDesktop) {
  support::UiLanguageGuard language;
  const auto& kit = kivra_theme_rozodedu::kit(true);
  const kivra::overlay::BackdropArea area{0, 0, 4, 4};
  const kivra::overlay::BackdropPicture grey{std::vector<std::uint8_t>(64, 128), 4, 4};
  struct Case {
    const char* name;
    std::optional<kivra::overlay::BackdropPicture> picture;
    bool source;
    bool frosted;
  };
  const Case cases[] = {{"no source", std::nullopt, false, false},
                        {"the grab failed", std::nullopt, true, false},
                        {"a picture", grey, true, true}};
  for (const Case& c : cases) {
    CapsuleScene scene = recording();
    if (c.source) {
      scene.under = std::make_shared<kivra::overlay::Backdrop>(kivra::overlay::scripted_backdrop_source(c.picture));
      scene.under->refresh({}, area, 1, true);
    }
    const El root = view::build(scene, view::Context{true, 1, false});
    const El* shell = find_key(root, "shell");
    ASSERT_NE(shell, nullptr) << c.name;
    EXPECT_EQ(cold_of(*shell).backdrop_blur > 0.0F, c.frosted) << c.name;
    EXPECT_EQ(shell->visual.fill, c.frosted ? kit.alpha(kit.bg_base, 0.72F) : kit.bg_base) << c.name;
  }
}

// As the capsule opens recording, its shell and the clip window that holds its controls come in
// together from transparent over several frames; while it is hidden neither is in the tree.
TEST(CapsuleView, TheShellAndItsClipFadeInTogetherAsTheCapsuleOpens) {
  support::UiLanguageGuard language;
  kivra::runtime::Runtime<CapsuleScene> runtime(CapsuleScene{}, kivra::testing::text_config(640, 424),
                                                [](CapsuleScene& s) { return view::build(s, view::Context{}); });
  kivra::testing::HarnessCore harness(runtime);
  runtime.set_tick_hook([s = &runtime.state()](double t, kivra::states::States&, kivra::el::tx::Tx& tx) {
    return step(*s, tx, t);
  });
  // The presented opacity of the node keyed `key`; -1 while there is none.
  const auto opacity = [&runtime](std::string_view key) {
    for (const auto& node : runtime.arena().nodes) {
      if (!node.key || *node.key != key) continue;
      const auto shown = runtime.motion().scene.presented(node.id);
      return shown ? shown->opacity : -1.0F;
    }
    return -1.0F;
  };
  harness.advance(1.0 / 60);
  EXPECT_EQ(opacity("shell"), -1.0F);
  EXPECT_EQ(opacity("clip"), -1.0F);
  runtime.state().updates.push_back(CapsuleUpdate::capture_state(0));
  runtime.request_rebuild();
  std::vector<std::pair<float, float>> seen;  // shell, clip: from the frame they show
  for (int i = 0; i < 60; ++i) {
    harness.advance(1.0 / 60);
    if (opacity("shell") >= 0.0F || !seen.empty()) seen.emplace_back(opacity("shell"), opacity("clip"));
  }
  ASSERT_GE(seen.size(), 10U);
  EXPECT_LT(seen.front().first, 0.5F) << "the shell starts clear";
  EXPECT_LT(seen.front().second, 0.5F) << "and so does the clip";
  EXPECT_GT(seen[2].first, seen.front().first) << "it fades in";
  for (const auto& [shell, clip] : seen) EXPECT_NEAR(shell, clip, 1e-4F) << "together";
  EXPECT_NEAR(seen.back().first, 1.0F, 1e-3F);
}

TEST(CapsuleView, TheRimIsDarkOnlyAndTheGlowFollowsThePulseAtTheAppearancesStrength) {
  support::UiLanguageGuard language;
  struct Case {
    bool dark;
    float glow_alpha;
  };
  for (const Case c : {Case{true, 0.10F}, Case{false, 0.06F}}) {
    SCOPED_TRACE(c.dark ? "dark" : "light");
    CapsuleScene scene = recording();
    const El root = view::build(scene, view::Context{c.dark, 1, false});
    const El* rim = find_key(root, "rim");
    EXPECT_EQ(rim != nullptr, c.dark);
    if (rim) {
      const auto& kit = kivra_theme_rozodedu::kit(true);
      ASSERT_TRUE(cold_of(*rim).border_gradient);
      EXPECT_EQ(cold_of(*rim).border_gradient->first, kit.light(0.12F));
      EXPECT_EQ(cold_of(*rim).border_gradient->second, kit.light(0.03F));
    }
    const El* glow = find_key(root, "glow");
    ASSERT_NE(glow, nullptr);
    const auto& shadows = cold_of(*glow).shadows;
    ASSERT_EQ(shadows.size(), 1U);
    EXPECT_TRUE(shadows[0].inset);
    const auto& kit = kivra_theme_rozodedu::kit(c.dark);
    EXPECT_EQ(shadows[0].color, kit.alpha(kit.text_base, c.glow_alpha));
    EXPECT_EQ(shadows[0].y, 1.5F);
    EXPECT_EQ(shadows[0].blur, 8);
    ASSERT_EQ(glow->live_bindings.size(), 1U);
    EXPECT_EQ(glow->live_bindings[0].source, scene.live->pulse.source());
    EXPECT_EQ(glow->live_bindings[0].target, kivra::live::Target::Opacity);
  }
}

TEST(CapsuleView, RegionsComeFromThePillsCentreOrOnlyFadeWhenMotionIsInstant) {
  CapsuleScene scene = recording();
  scene.surface.rect = {200, 22, 240, 40};
  const auto moving = view::region_transition(scene.surface, {300, 26, 32, 32}, false);
  EXPECT_EQ(moving.enter_pose.opacity, 0);
  EXPECT_FLOAT_EQ(moving.enter_pose.scale, 0.92F);
  EXPECT_FLOAT_EQ(moving.exit_pose.scale, 0.92F);
  EXPECT_FLOAT_EQ(moving.enter_pose.blur, 3);
  EXPECT_FLOAT_EQ(moving.exit_pose.blur, 3);
  EXPECT_FLOAT_EQ(moving.enter_pose.scale_origin[0], (320.0F - 300) / 32);
  EXPECT_FLOAT_EQ(moving.enter_pose.scale_origin[1], (42.0F - 26) / 32);
  EXPECT_FLOAT_EQ(moving.enter.duration, 0.3F);
  EXPECT_FLOAT_EQ(moving.enter.bounce, 0.1F);
  EXPECT_FLOAT_EQ(moving.exit.duration, 0.24F);
  EXPECT_FLOAT_EQ(moving.exit.bounce, 0);
  // A region without size: its origin is divided by 1, not by nothing.
  const auto flat = view::region_transition(scene.surface, {300, 26, 0, 0}, false);
  EXPECT_FLOAT_EQ(flat.enter_pose.scale_origin[0], 20);
  EXPECT_FLOAT_EQ(flat.enter_pose.scale_origin[1], 16);
  const auto faded = view::region_transition(scene.surface, {300, 26, 32, 32}, true);
  EXPECT_EQ(faded.enter_pose.opacity, 0);
  EXPECT_EQ(faded.enter_pose.scale, 1);
  EXPECT_EQ(faded.enter_pose.blur, 0);
  EXPECT_EQ(faded.exit_pose.scale, 1);

  // The surface's instant flag, or the runtime's reduced motion, makes every region only fade.
  for (const bool by_surface : {true, false}) {
    CapsuleScene instant = recording();
    instant.surface.instant = by_surface;
    const El root = view::build(instant, view::Context{true, 1, !by_surface});
    const El* content = find_key(root, "content");
    ASSERT_NE(content, nullptr);
    ASSERT_FALSE(content->kids.empty());
    for (const auto& region : content->kids) {
      ASSERT_TRUE(region.rare && region.rare->presence) << region.key_text.value_or("");
      EXPECT_EQ(region.rare->presence->enter_pose.scale, 1) << region.key_text.value_or("");
      EXPECT_EQ(region.rare->presence->enter_pose.blur, 0) << region.key_text.value_or("");
      EXPECT_EQ(region.rare->presence->enter_pose.opacity, 0) << region.key_text.value_or("");
    }
  }
}

TEST(CapsuleView, TheShortcutsKeysAreTheCaptureShortcutTheSettingsLastApplied) {
  // Applying settings also sets the interface language, which later tests read.
  support::UiLanguageGuard language;
  using app_settings::hotkeys::ModifierSide;
  app_settings::AppSettings settings;
  // A modifier-only chord gives its modifiers alone, in their fixed order.
  settings.capture.hotkey = app_settings::hotkeys::Hotkey{};
  settings.capture.hotkey.modifiers.shift = ModifierSide::left;
  settings.capture.hotkey.modifiers.control = ModifierSide::either;
  app_settings::apply(settings, {});
  EXPECT_EQ(view::capture_shortcut_keys(), (std::vector<std::string>{"Ctrl", "Shift"}));
  settings.capture.hotkey = app_settings::default_capture_hotkey();
  app_settings::apply(settings, {});
  EXPECT_EQ(view::capture_shortcut_keys(), (std::vector<std::string>{"Alt", "Shift", "S"}));
  app_settings::apply(app_settings::AppSettings{}, {});
}

}  // namespace
}  // namespace tavrin::kivra_ui::capture_capsule
