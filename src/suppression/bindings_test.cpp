#include "suppression/bindings.hpp"
#include "support/ui_language.hpp"

#include <gtest/gtest.h>

namespace tavrin::suppression {
namespace {

// The tap's snapshot follows every apply here, as it does in the running app.
const bool follows_settings = (suppression::follow_settings(), true);

namespace hotkeys = app_settings::hotkeys;
using hotkey::ChordMatcher;
namespace side = hotkey::side;

hotkeys::Hotkey make(std::optional<std::int16_t> code, std::optional<hotkeys::ModifierSide> option = {},
                     std::optional<hotkeys::ModifierSide> shift = {}) {
  hotkeys::Hotkey h;
  h.modifiers.option = option;
  h.modifiers.shift = shift;
  if (code) h.key = hotkeys::HotkeyKey{*code, "k"};
  return h;
}

TEST(ShortcutBindings, ChordsAsTheTapComparesThem) {
  using S = hotkeys::ModifierSide;
  struct Row {
    hotkeys::Hotkey hotkey;
    ChordMatcher expected;
  };
  const Row rows[] = {
      {make(std::nullopt, S::either), ChordMatcher{0, 0, false, side::none, side::either, side::none, side::none}},
      {make(9, S::left, S::both), ChordMatcher{1, 9, false, side::none, side::left, side::both, side::none}},
      {make(std::nullopt), ChordMatcher{}},
      // Mouse button 4 of the settings is X button 8, the tap's 0x8000 | 3.
      {make(hotkeys::mouse_button_code(4)), ChordMatcher{1, 0x8003, false, side::none, side::none, side::none, side::none}},
  };
  for (const Row& row : rows) EXPECT_EQ(chord_of(row.hotkey), row.expected);
}

TEST(ShortcutBindings, AppliedSettingsArePublishedToTheTap) {
  const support::UiLanguageGuard language;
  app_settings::AppSettings settings;
  settings.dictation_hotkey = make(96);
  settings.second_dictation_hotkey = make(97);
  app_settings::apply(settings);
  const auto published = current_shortcuts();
  EXPECT_EQ(published[0], (ChordMatcher{1, 96, false, side::none, side::none, side::none, side::none}));
  EXPECT_EQ(published[5].kind, 2) << "the second shortcut needs its Labs switch";
  EXPECT_EQ(published[6].kind, 2) << "no cancel shortcut in hold mode";
  app_settings::apply(app_settings::AppSettings{});
  EXPECT_EQ(current_shortcuts()[0].option, side::either);
}

}  // namespace
}  // namespace tavrin::suppression
