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

// A layout where q sits on key 0 (key 40 while Command is held) and v on key 55.
base::Result<keyboard::KeyForChar> moved_keys(char32_t c, bool command) {
  if (c == U'q') return keyboard::KeyForChar{static_cast<std::uint16_t>(command ? 40 : 0), false};
  if (c == U'v') return keyboard::KeyForChar{55, false};
  return std::unexpected(base::Report("current keyboard layout has no key"));
}

base::Result<keyboard::KeyForChar> no_layout(char32_t, bool) { return std::unexpected(base::Report("no layout")); }

TEST(ShortcutBindings, ActiveShortcutsFollowTheLayoutAndTheSettings) {
  app_settings::AppSettings settings;
  settings.dictation_hotkey.key = hotkeys::HotkeyKey{12, "q"};
  settings.paste_last_hotkey = make(122);  // a key name keeps its code
  settings.paste_last_hotkey->key->label = "F1";
  settings.meetings.enabled = false;
  settings.shortcut_mode = app_settings::ShortcutMode::hold;
  const auto off = snapshot_of(app_settings::bindings_from_settings(settings, {}, false), moved_keys);
  EXPECT_EQ(off[0].key, 0);
  EXPECT_EQ(off[1].key, 122);
  EXPECT_EQ(off[2].kind, 2) << "meetings off";
  EXPECT_EQ(off[6].kind, 2) << "hold mode has no cancel shortcut";

  settings.meetings.enabled = true;
  settings.shortcut_mode = app_settings::ShortcutMode::toggle;
  const auto on = snapshot_of(app_settings::bindings_from_settings(settings, {}, false), moved_keys);
  EXPECT_EQ(on[2], (ChordMatcher{1, 55, false, side::either, side::either, side::none, side::none}));
  EXPECT_EQ(on[6].kind, 1);
  EXPECT_EQ(snapshot_of(app_settings::bindings_from_settings(settings, policy::DISABLE_MEETINGS, false), moved_keys)[2].kind, 2)
      << "meetings disabled by the administrator";
  EXPECT_EQ(snapshot_of(app_settings::bindings_from_settings(settings, {}, false), no_layout)[2].key, 9);
}

}  // namespace
}  // namespace tavrin::suppression
