// The onboarding preview scenes, each built and laid out on the headless harness over a scratch
// data folder: none writes a file or sends a host request, and the named ones show their page.

#include "kivra_ui/onboarding/scenes.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/i18n.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/fixtures/test_tree.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/window_state.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::onboarding {
namespace {

using test_tree::find;
using test_tree::shows;

kivra::el::El root_view(DesktopWindowState& state) {
  return main_window_view(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, state);
}

TEST(OnboardingScenes, EveryScenePreviewsItsPageAndLeavesNothingBehind) {
  support::UiLanguageGuard language;
  support::TempDir data;
  support::ScopedEnv folder{"TAVRIN_APPLICATION_SUPPORT_DIR", data.path().string()};
  struct Case {
    const char* name;
    const char* page;
    const char* shown;  // a text the page shows, or empty
  };
  const Case cases[] = {
      {"linux-onboarding", "page-account", "Sign in to Tavrin"},
      {"linux-onboarding-permissions", "page-permissions", ""},
      {"linux-onboarding-denied", "page-permissions", ""},
      {"linux-onboarding-stale", "page-permissions", ""},
      {"linux-onboarding-restart", "page-permissions", "Restart Tavrin"},
      {"linux-onboarding-sentence", "page-sentence", "Say your first sentence"},
      {"linux-onboarding-reopen", "page-sentence", "Reopen Tavrin"},
      {"linux-onboarding-meetings", "page-meetings", "Start using Tavrin"},
      {"onboarding", "page-account", "Sign in in the browser"},
      {"onboarding-estonian", "page-account", "Logi Tavrini sisse"},
      {"onboarding-russian", "page-account", "Войдите в Tavrin"},
      {"onboarding-signing-in", "page-account", ""},
      {"onboarding-sign-in-failed", "page-account", "Couldn't sign in: The connection was reset."},
      {"onboarding-paste", "page-permissions", "Paste into apps"},
      {"onboarding-sentence", "page-sentence", ""},
      {"onboarding-sentence-listening", "page-sentence", "Listening\u2026 let go when you're done"},
      {"onboarding-sentence-landed", "page-sentence", "That's how it works"},
      {"onboarding-meetings", "page-meetings", "Record meetings too"},
      {"windows-onboarding-microphone", "page-permissions", "Let Tavrin hear you"},
  };
  for (const auto& c : cases) {
    desktop::i18n::set_language(std::string_view("en"));
    auto state = scene(c.name);
    ASSERT_TRUE(state) << c.name;
    ASSERT_TRUE(state->first_run) << c.name;
    const auto built = root_view(*state);
    EXPECT_TRUE(find(built, c.page)) << c.name;
    if (*c.shown) EXPECT_TRUE(shows(&built, c.shown)) << c.name;
    kivra::testing::Harness<DesktopWindowState> harness(std::move(*state), root_view, 980, 760);
    harness.advance(1.0 / 60);
    EXPECT_TRUE(harness.runtime().first_keyed("first-run")) << c.name;
    // A preview's links only queue: nothing reaches a host.
    EXPECT_FALSE(harness.state().host_link.is_attached()) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(data.path())) << c.name;
  }
  EXPECT_FALSE(scene("general"));
}

}  // namespace
}  // namespace tavrin::kivra_ui::onboarding
