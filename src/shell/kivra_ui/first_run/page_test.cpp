// The first-run page as the main window's root view builds it, over preview states whose
// onboarding record the tests set: the Permissions page's rows, buttons and footer, the steps
// list, and the page as the window's modal scope on the headless harness.

#include "kivra_ui/first_run/page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "kivra/edit/keys.hpp"
#include "kivra/input/input_event.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/fixtures/test_tree.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/onboarding/controller.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::first_run {
namespace {

namespace steps = desktop::onboarding;
using kivra::el::El;

El root_view(DesktopWindowState& state) { return main_window_view(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, state); }


using test_tree::find;
using test_tree::shows;

// The button of a row's permission control, which carries the control's key.
const El* allow_button(const El& built, std::string_view key) {
  const auto* control = find(built, std::string(key) + "-control");
  return control ? find(*control, key) : nullptr;
}

// A preview window on the Permissions page with the onboarding record `prepare` sets.
DesktopWindowState on_permissions(const std::function<void(steps::OnboardingState&)>& prepare,
                                  std::uint8_t paste = 255) {
  auto state = DesktopWindowState::preview();
  state.account_requirement = 1;
  state.paste_permission = paste;
  state.onboarding_model = steps::scene_state(steps::OnboardingStep::Setup, 0x01'0101, true, true);
  state.first_run.emplace();
  state.first_run->page = Page::permissions;
  prepare(*state.onboarding_model);
  return state;
}

class FirstRunPage : public ::testing::Test {
 protected:
  support::UiLanguageGuard language_;
};

TEST_F(FirstRunPage, ThePermissionsPageShowsTheRowsHeadingAndFooterOfItsRecord) {
  {
    auto state = on_permissions([](steps::OnboardingState& m) {
      m.shows_permissions = false;
      m.microphone_was_missing = true;
      m.microphone = 0;
    });
    const El built = root_view(state);
    const auto* page = find(built, "page-permissions");
    ASSERT_TRUE(page);
    EXPECT_TRUE(find(*page, "microphone"));
    EXPECT_FALSE(find(*page, "accessibility"));
    EXPECT_TRUE(shows(find(*page, "microphone-allow"), "Allowed"));
    EXPECT_TRUE(shows(page, "Let Tavrin hear you"));
    EXPECT_FALSE(find(built, "page-foot"));
  }
  {
    // Both asked for: the microphone is acted on first, then accessibility; the Linux texts.
    auto state = on_permissions([](steps::OnboardingState&) {});
    const El built = root_view(state);
    const auto* mic = allow_button(built, "microphone-allow");
    const auto* ax = allow_button(built, "accessibility-allow");
    ASSERT_TRUE(mic && ax);
    EXPECT_NE(mic->visual.fill, ax->visual.fill);
    const auto emphasised = mic->visual.fill;
    EXPECT_TRUE(shows(find(built, "microphone"), "No microphone found. Connect one, and Tavrin notices it"));
    EXPECT_TRUE(shows(find(built, "heading"), "Linux asks for no permission here. Tavrin checks again until both work."));
    state.onboarding_model->microphone = 0;
    const El after = root_view(state);
    EXPECT_EQ(allow_button(after, "accessibility-allow")->visual.fill, emphasised);
    state.onboarding_model->accessibility = 2;
    state.onboarding_model->accessibility_requested = true;
    EXPECT_TRUE(shows(find(root_view(state), "accessibility"), "This X server doesn't let apps type (no XTEST)"));
  }
  {
    auto state = on_permissions([](steps::OnboardingState& m) { m.microphone = m.accessibility = 0; }, 3);
    const El built = root_view(state);
    EXPECT_TRUE(shows(find(built, "paste-allow"), "Try again"));
    const auto* later = find(built, "paste-later");
    ASSERT_TRUE(later);
    EXPECT_TRUE(shows(later, "Continue"));
    // A stale entry asks for a restart, which wins over the paste footer.
    state.onboarding_model->accessibility = 3;
    const El stale = root_view(state);
    EXPECT_TRUE(shows(find(stale, "restart"), "Restart Tavrin"));
    EXPECT_FALSE(find(stale, "paste-later"));
  }
}

TEST_F(FirstRunPage, TheStepsListMarksDoneCurrentAndComingSteps) {
  auto state = on_permissions([](steps::OnboardingState&) {});
  state.account.kind = AccountView::Kind::signed_in;
  state.account.email = "ada@example.com";
  state.saved.meetings.enabled = true;
  const El built = root_view(state);
  const auto* list = find(built, "steps");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->kids.size(), 4U);
  EXPECT_TRUE(find(list->kids[0], "check"));
  EXPECT_TRUE(shows(&list->kids[0], "ada@example.com"));
  EXPECT_TRUE(find(list->kids[1], "dot"));
  EXPECT_FALSE(find(list->kids[1], "fact")) << "the detail shows once the step is done";
  EXPECT_TRUE(find(list->kids[2], "ring"));
  EXPECT_EQ(find(list->kids[3], "name")->text_part->color->a, 0.6F);

  state.onboarding_model->practice_enabled = false;
  const El without = root_view(state);
  const auto* short_list = find(without, "steps");
  ASSERT_EQ(short_list->kids.size(), 3U);
  EXPECT_EQ(short_list->kids[2].key_text, "step2");
  EXPECT_TRUE(shows(&short_list->kids[2], "Meetings"));
}

TEST_F(FirstRunPage, ThePageIsTheWindowsModalScopeAndItsKeyFollowsThePage) {
  auto state = on_permissions([](steps::OnboardingState& m) {
    m.microphone = m.accessibility = 0;
    m.step = steps::OnboardingStep::TryIt;
  });
  state.first_run->page = Page::sentence;
  kivra::testing::Harness<DesktopWindowState> harness(std::move(state), root_view, 980, 760);
  harness.advance(1.0 / 60);
  EXPECT_TRUE(harness.runtime().first_keyed("page-sentence"));
  const auto section = harness.state().section;
  auto escape = std::make_shared<kivra::edit::keys::KeyEvent>();
  escape->value.kind = kivra::edit::keys::Key::Kind::escape;
  escape->named = true;
  kivra::input::InputEvent key;
  key.kind = kivra::input::InputEvent::Kind::key_down;
  key.key = std::move(escape);
  harness.apply(key);
  harness.advance(1.0 / 60);
  // A press on the page beside its controls, over where the sidebar lies beneath.
  harness.press_at(100, 600);
  harness.release_at(100, 600);
  harness.advance(1.0 / 60);
  EXPECT_TRUE(harness.state().first_run);
  EXPECT_EQ(harness.state().section, section);
  EXPECT_TRUE(harness.runtime().first_keyed("page-sentence"));
  // Tab walks the page's own controls and never the sidebar or the pane beneath.
  auto tab_key = std::make_shared<kivra::edit::keys::KeyEvent>();
  tab_key->value.kind = kivra::edit::keys::Key::Kind::tab;
  tab_key->named = true;
  kivra::input::InputEvent tab;
  tab.kind = kivra::input::InputEvent::Kind::key_down;
  tab.key = std::move(tab_key);
  int focused = 0;
  for (int i = 0; i < 8; ++i) {
    harness.apply(tab);
    harness.advance(1.0 / 60);
    const auto& path = harness.runtime().focus().focused_path;
    if (!path) continue;
    ++focused;
    EXPECT_TRUE(path->starts_with("first-run/")) << *path;
  }
  EXPECT_GT(focused, 0) << "Tab reaches the page's controls";
}

// The practice field takes keyboard focus as its page shows, with no click: the keys that
// follow (and the paste of a dictation) go into it.
TEST_F(FirstRunPage, ThePracticeFieldHasKeyboardFocusWhenItsPageShows) {
  auto state = on_permissions([](steps::OnboardingState& m) {
    m.microphone = m.accessibility = 0;
    m.step = steps::OnboardingStep::TryIt;
  });
  kivra::testing::Harness<DesktopWindowState> harness(std::move(state), root_view, 980, 760);
  harness.advance(1.0 / 60);
  ASSERT_EQ(harness.state().first_run->page, Page::permissions);
  EXPECT_FALSE(harness.runtime().focus().focused_path);
  harness.runtime().run_with_tx([](kivra::states::States& states, kivra::el::tx::Tx&) {
    onboarding::sync_page(states.get<DesktopWindowState>(), 1.0);
    return true;
  });
  harness.advance(1.0 / 60);
  ASSERT_EQ(harness.state().first_run->page, Page::sentence);
  const auto& focused = harness.runtime().focus().focused_path;
  ASSERT_TRUE(focused);
  EXPECT_TRUE(focused->starts_with("first-run/") && focused->ends_with("/input")) << *focused;
  auto typed = std::make_shared<kivra::edit::keys::KeyEvent>();
  typed->value.kind = kivra::edit::keys::Key::Kind::text;
  typed->key = "H";
  typed->value.text = "H";
  kivra::input::InputEvent key;
  key.kind = kivra::input::InputEvent::Kind::key_down;
  key.key = std::move(typed);
  harness.apply(key);
  harness.advance(1.0 / 60);
  EXPECT_EQ(harness.state().first_run->sentence.text(), "H");
  // "Try again" empties the field and gives it the focus back from the button just pressed.
  harness.advance(1.0 / 60);
  harness.click("try-again");
  harness.advance(1.0 / 60);
  harness.advance(1.0 / 60);
  const auto& again = harness.runtime().focus().focused_path;
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->ends_with("/input")) << *again;
  harness.apply(key);
  harness.advance(1.0 / 60);
  EXPECT_EQ(harness.state().first_run->sentence.text(), "H");
}

}  // namespace
}  // namespace tavrin::kivra_ui::first_run
