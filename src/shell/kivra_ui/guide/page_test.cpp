// The User guide pane as built for the window's state: the navigation keycaps with and without
// meetings, the dictation keycaps after a shortcut change, and the rows' accessible texts.

#include "kivra_ui/guide/page.hpp"

#include <gtest/gtest.h>

#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/first_run/test_tree.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::guide {
namespace {

using first_run::test_tree::find;
using first_run::test_tree::shows;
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
    state.meetings_shown = c.meetings;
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

}  // namespace
}  // namespace tavrin::kivra_ui::guide
