// The User guide pane as built for the window's state: the navigation keycaps with and without
// meetings, the dictation keycaps after a shortcut change, and the rows' accessible texts.

#include "kivra_ui/guide/page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "desktop/open_path.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/fixtures/test_tree.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "support/scoped_env.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::guide {
namespace {

using test_tree::find;
using test_tree::shows;
using kivra::el::El;

TEST(GuidePage, KeycapsSectionsAndAccessibleRowsFollowTheWindow) {
  support::UiLanguageGuard language;
  const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
  auto state = DesktopWindowState::preview();
  struct Case {
    const char* name;
    bool meetings;
    const char* range;
  };
  for (const auto& c : {Case{"with meetings", true, "1–6"}, Case{"without meetings", false, "1–5"}}) {
    // The tip counts the sections the sidebar lists.
    state.meetings_shown = state.preview_meetings = state.saved.meetings.enabled = c.meetings;
    const El built = page(context, state);
    const auto* nav = find(built, "guide-nav-keys");
    ASSERT_TRUE(nav) << c.name;
    EXPECT_TRUE(shows(nav, "Ctrl")) << c.name;
    EXPECT_TRUE(shows(nav, c.range)) << c.name;
    EXPECT_EQ(find(built, "guide-meetings") != nullptr, c.meetings) << c.name;
  }

  state.saved.dictation_hotkey.modifiers = {};
  state.saved.dictation_hotkey.modifiers.control = app_settings::hotkeys::ModifierSide::either;
  state.saved.dictation_hotkey.modifiers.shift = app_settings::hotkeys::ModifierSide::either;
  const El changed = page(context, state);
  const auto* keys = find(changed, "guide-dictation-keys");
  EXPECT_TRUE(shows(keys, "Ctrl"));
  EXPECT_TRUE(shows(keys, "Shift"));
  EXPECT_FALSE(shows(keys, "Alt"));

  const auto* local = find(changed, "guide-local");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->label_text, "Local files stay yours");
  EXPECT_TRUE(shows(find(*local, "description"),
                    "Recordings, transcripts, history, and encrypted voiceprints are stored on this computer and are "
                    "never deleted automatically."));
}

// The first steps say what the saved shortcut mode does: no "Release" in tap mode, no double tap
// where it does not lock a dictation.
TEST(GuidePage, TheDictationStepsFollowTheShortcutMode) {
  support::UiLanguageGuard language;
  const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
  auto state = DesktopWindowState::preview();
  struct Case {
    app_settings::ShortcutMode mode;
    bool double_tap_lock;
    const char* start;
    const char* finish;
    bool names_double_tap;
  };
  using Mode = app_settings::ShortcutMode;
  for (const auto& c : {Case{Mode::toggle, true, "Press your shortcut", "Press it again to paste", false},
                        Case{Mode::hold, true, "Hold or press your shortcut", "Release to paste", true},
                        Case{Mode::hold, false, "Hold your shortcut", "Release to paste", false}}) {
    SCOPED_TRACE(c.start);
    state.saved.shortcut_mode = c.mode;
    state.saved.double_tap_lock = c.double_tap_lock;
    const El built = page(context, state);
    EXPECT_TRUE(shows(find(built, "guide-dictate-start"), c.start));
    EXPECT_TRUE(shows(find(built, "guide-dictate-release"), c.finish));
    const auto steps = dictation_steps(state.saved);
    EXPECT_EQ(steps.start_description.find("Double-tap") != std::string_view::npos, c.names_double_tap);
    EXPECT_EQ(steps.start_description.find(c.mode == Mode::toggle ? "press your shortcut" : "hold your shortcut") !=
                  std::string_view::npos,
              true);
  }
  // Every step text has its Estonian and Russian entries.
  for (const auto language : {desktop::i18n::UiLanguage::estonian, desktop::i18n::UiLanguage::russian}) {
    desktop::i18n::UI_LANGUAGE.store(language);
    for (const auto mode : {Mode::toggle, Mode::hold}) {
      for (const bool lock : {true, false}) {
        state.saved.shortcut_mode = mode;
        state.saved.double_tap_lock = lock;
        const auto steps = dictation_steps(state.saved);
        for (const auto english : {steps.start_title, steps.start_description, steps.finish_title})
          EXPECT_NE(desktop::i18n::translate(english), english);
      }
    }
  }
}

// The two actions of the guide, pressed on the built page of the running app's window.
class GuideActions : public ScratchWindowTest {
 protected:
  void SetUp() override { support::write_file(data_ / "settings.json", R"({"ui_language": "en"})"); }
  void press(DesktopWindowState& state, std::string_view key) {
    const El built = page(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, state);
    const El* button = find(built, key);
    ASSERT_TRUE(button && button->handlers && button->handlers->on_press) << key;
    kivra::states::States states(state);
    kivra::el::tx::Tx tx;
    (*button->handlers->on_press)(states, tx);
  }
};

// "Run setup again" that cannot rewrite the onboarding files says so in the window and logs why;
// in a writable folder it opens the first run.
TEST_F(GuideActions, RunSetupAgainOpensTheFirstRunOrShowsThatItCouldNot) {
  auto state = attached();
  {
    support::write_file(data_ / "not-a-folder", "x");
    const support::ScopedEnv folder{"TAVRIN_APPLICATION_SUPPORT_DIR", (data_ / "not-a-folder").string()};
    base::log::Capture log;
    press(state, "guide-run-setup");
    EXPECT_EQ(state.error_text, "Tavrin could not open onboarding");
    EXPECT_FALSE(state.first_run);
    EXPECT_EQ(log.find("could not reopen onboarding").size(), 1U);
  }
  state.error_text.reset();
  press(state, "guide-run-setup");
  EXPECT_EQ(state.error_text, std::nullopt);
  EXPECT_TRUE(state.first_run);
}

// The account link opens the service's "app" page under its base address; an opener that fails
// is logged under the guide's target and shown nowhere.
TEST_F(GuideActions, TheAccountLinkOpensTheServicesAppPageAndLogsAFailure) {
  const support::ScopedEnv service("TAVRIN_URL", "http://127.0.0.1:4567");
  std::vector<std::string> opened;
  bool works = true;
  const desktop::ScopedOpener opener([&](std::string_view target) -> base::Result<void> {
    opened.emplace_back(target);
    if (works) return {};
    return std::unexpected(base::Report("open failed for " + std::string(target) + ": no handler"));
  });
  auto state = attached();
  base::log::Capture log;
  press(state, "guide-open-account");
  works = false;
  press(state, "guide-open-account");
  EXPECT_EQ(opened, std::vector<std::string>(2, "http://127.0.0.1:4567/app"));
  const auto warnings = log.find("could not open the Tavrin account page");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].target, "tavrin::kivra_ui::guide");
  EXPECT_EQ(state.error_text, std::nullopt);
}

}  // namespace
}  // namespace tavrin::kivra_ui::guide
