// The first-run sentence page over preview states: the instruction of the trigger mode, the
// listening status, and the page a typed sentence turns it into.

#include "kivra_ui/first_run/sentence.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "base/wall_clock.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/fixtures/test_tree.hpp"
#include "kivra_ui/onboarding/controller.hpp"
#include "kivra_ui/practice/practice.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::first_run {
namespace {

namespace steps = desktop::onboarding;
using test_tree::find;
using test_tree::shows;

TEST(FirstRunSentence, TheInstructionStatusAndTypedSentenceFollowTheState) {
  support::UiLanguageGuard language;
  const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
  auto state = DesktopWindowState::preview();
  state.saved.shortcut_mode = app_settings::ShortcutMode::toggle;
  state.onboarding_model = steps::scene_state(steps::OnboardingStep::TryIt, 0x01, true, true);
  state.first_run.emplace();
  state.first_run->page = Page::sentence;
  {
    const auto page = sentence_page(context, state);
    EXPECT_TRUE(shows(&page.content, "Press"));
    EXPECT_TRUE(shows(&page.content, "to start, say something, then press again."));
    EXPECT_TRUE(shows(find(page.content, "keys"), "Alt"));
    EXPECT_TRUE(find(page.content, "example"));
    ASSERT_TRUE(page.footer);
    EXPECT_TRUE(find(*page.footer, "skip"));
  }
  onboarding::send(state, steps::event(steps::EventKind::PracticeCode, 0), 0);
  {
    const auto page = sentence_page(context, state);
    EXPECT_TRUE(shows(&page.content, "Listening\u2026 press again when you're done"));
    EXPECT_FALSE(find(page.content, "example")) << "the placeholder hides while listening";
    EXPECT_TRUE(find(page.content, "level-bars"));
  }
  // A sentence typed by hand reads as a dictated one; Next then skips the rest of the practice.
  state.first_run->sentence = kivra::edit::TextEdit("typed by hand");
  const auto page = sentence_page(context, state);
  EXPECT_TRUE(shows(&page.content, "That's how it works"));
  EXPECT_TRUE(find(page.content, "try-again"));
  EXPECT_FALSE(page.footer);
  onboarding::advance(state, 0);
  EXPECT_EQ(state.onboarding_model->step, steps::OnboardingStep::Done);
}

// The shortcut's event tap failing to start: within 120 s of a relaunch the practice offers
// "Reopen Tavrin" instead of relaunching again; otherwise, or without a relaunch, it does not.
TEST(FirstRunSentence, ReopenTavrinShowsOnlyAfterAFailedTapWithinTwoMinutesOfARelaunch) {
  support::UiLanguageGuard language;
  support::TempDir data;
  support::ScopedEnv folder{"TAVRIN_APPLICATION_SUPPORT_DIR", data.path().string()};
  const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
  struct Case {
    const char* name;
    std::optional<std::uint64_t> relaunched_ago_ms;
    bool failed;
    bool reopen;
  };
  const Case cases[] = {
      {"a failure 30 s after a relaunch", 30'000, true, true},
      {"a failure 200 s after a relaunch", 200'000, true, false},
      {"a failure without a relaunch", std::nullopt, true, false},
      {"no failure 30 s after a relaunch", 30'000, false, false},
  };
  for (const auto& c : cases) {
    std::error_code error;
    std::filesystem::remove(data.path() / "onboarding-relaunch", error);
    if (c.relaunched_ago_ms) {
      support::write_file(data.path() / "onboarding-relaunch", std::to_string(base::unix_time_ms() - *c.relaunched_ago_ms));
    }
    practice::HostPractice host;
    host.event_tap = std::make_shared<desktop::EventTapFailure>();
    if (c.failed) host.event_tap->report();
    auto state = DesktopWindowState::preview();
    state.onboarding_model = steps::scene_state(steps::OnboardingStep::TryIt, 0x01, true, true);
    state.first_run.emplace();
    state.first_run->page = Page::sentence;
    for (const auto& input : practice::inputs(host, true, std::nullopt)) {
      ASSERT_EQ(input.kind, steps::PracticeInput::Kind::EventTapFailed) << c.name;
      steps::step(*state.onboarding_model,
                  steps::event(steps::EventKind::EventTapFailed) | (input.value ? steps::kRelaunchSettledBit : 0));
    }
    const auto page = sentence_page(context, state);
    EXPECT_EQ(find(page.content, "reopen-tavrin") != nullptr, c.reopen) << c.name;
    if (c.reopen) {
      EXPECT_TRUE(shows(&page.content, "Reopen Tavrin")) << c.name;
    }
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui::first_run
