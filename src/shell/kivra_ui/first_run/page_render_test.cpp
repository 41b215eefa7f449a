// The first-run page, the onboarding scenes and the shortcut-mode explainer drawn by the real
// renderer on lavapipe: the account page and the explainer's still frame against their PNGs
// under tests/kivra_render within 2/255 a channel, and every onboarding scene drawn to a picture
// that is more than its background. KIVRA_RENDER_WRITE_GOLDEN=1 writes the files anew.

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/i18n.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/fixtures/gpu_frame_test.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/onboarding/scenes.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::first_run {
namespace {

constexpr std::uint32_t kWidth = 980;
constexpr std::uint32_t kHeight = 760;

kivra::el::El light_window(DesktopWindowState& state) {
  return main_window_view(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, state);
}

// How many pixels differ from the top-left one: a page drew more than its ground.
std::size_t drawn_pixels(const std::vector<std::uint8_t>& rgba) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    if (!std::equal(rgba.begin() + static_cast<std::ptrdiff_t>(i), rgba.begin() + static_cast<std::ptrdiff_t>(i) + 3, rgba.begin())) ++count;
  }
  return count;
}

TEST(FirstRunOnGpu, TheAccountPageMatchesItsGolden) {
  support::UiLanguageGuard language;
  auto state = onboarding::scene("onboarding");
  ASSERT_TRUE(state);
  const auto rgba = draw_window_frame(std::move(*state), light_window, kWidth, kHeight, "first run");
  if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
  kivra::render::expect_golden("first_run_account.png", kWidth, kHeight, rgba);
}

TEST(FirstRunOnGpu, TheExplainersStillFrameMatchesItsGolden) {
  support::UiLanguageGuard language;
  auto state = DesktopWindowState::preview();
  state.open_explainer();
  state.explainer.reduce_motion = true;
  const auto rgba = draw_window_frame(std::move(state), light_window, kWidth, kHeight, "explainer");
  if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
  kivra::render::expect_golden("explainer_still.png", kWidth, kHeight, rgba);
}

TEST(FirstRunOnGpu, EveryOnboardingSceneDraws) {
  support::UiLanguageGuard language;
  for (const char* name : {"linux-onboarding", "linux-onboarding-permissions", "linux-onboarding-denied", "linux-onboarding-stale",
                           "linux-onboarding-restart", "linux-onboarding-sentence", "linux-onboarding-reopen",
                           "linux-onboarding-meetings", "onboarding", "onboarding-estonian", "onboarding-russian",
                           "onboarding-signing-in", "onboarding-sign-in-failed", "onboarding-paste", "onboarding-sentence",
                           "onboarding-sentence-listening", "onboarding-sentence-landed", "onboarding-meetings",
                           "windows-onboarding-microphone"}) {
    desktop::i18n::set_language(std::string_view("en"));
    auto state = onboarding::scene(name);
    ASSERT_TRUE(state) << name;
    const auto rgba = draw_window_frame(std::move(*state), light_window, kWidth, kHeight, name);
    if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
    EXPECT_GT(drawn_pixels(rgba), kWidth * kHeight / 20) << name;
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui::first_run
