#include "app_settings/shortcut_resolution.hpp"

#include <gtest/gtest.h>

namespace tavrin::app_settings::hotkeys {
namespace {

Hotkey hotkey(std::optional<HotkeyKey> key, bool command = false) {
  Hotkey h;
  h.modifiers.option = ModifierSide::left;
  if (command) h.modifiers.command = ModifierSide::either;
  h.key = std::move(key);
  return h;
}

// A layout where q sits on key 0 (and, with Command held, on key 40), v on 55 and nothing else.
base::Result<keyboard::KeyForChar> layout(char32_t c, bool command) {
  if (c == U'q') return keyboard::KeyForChar{static_cast<std::uint16_t>(command ? 40 : 0), false};
  if (c == U'v') return keyboard::KeyForChar{55, false};
  return std::unexpected(base::Report("current keyboard layout has no key for 'x'"));
}

TEST(ShortcutResolution, SingleLettersFollowTheLayout) {
  struct Case {
    const char* name;
    Hotkey stored;
    std::uint16_t has_key;
    std::uint16_t code;
  };
  const Case cases[] = {
      {"letter moved", hotkey(HotkeyKey{12, "q"}), 1, 0},
      {"upper case letter", hotkey(HotkeyKey{12, "Q"}), 1, 0},
      {"command layer", hotkey(HotkeyKey{12, "q"}, true), 1, 40},
      {"layout without it", hotkey(HotkeyKey{7, "x"}), 1, 7},
      {"key name", hotkey(HotkeyKey{122, "F1"}), 1, 122},
      {"not a letter", hotkey(HotkeyKey{18, "1"}), 1, 18},
      {"empty text", hotkey(HotkeyKey{49, ""}), 1, 49},
      {"modifiers only", hotkey(std::nullopt), 0, 65535},
  };
  for (const Case& c : cases) {
    const ResolvedBinding r = resolve_binding(c.stored, layout);
    EXPECT_EQ(r.has_key, c.has_key) << c.name;
    EXPECT_EQ(r.key_code, c.code) << c.name;
    EXPECT_EQ(r.modifiers, c.stored.modifiers) << c.name;
  }
}

TEST(ShortcutResolution, ActiveSetFollowsTheBindings) {
  AppSettings settings;
  settings.meetings.enabled = false;
  settings.shortcut_mode = ShortcutMode::hold;
  settings.cancel_hotkey = hotkey(HotkeyKey{53, "Escape"});
  const auto off = active_shortcuts(bindings_from_settings(settings, {}, false), layout);
  EXPECT_TRUE(off[0]);
  EXPECT_FALSE(off[2]) << "meetings off";
  EXPECT_FALSE(off[6]) << "hold mode has no cancel shortcut";

  settings.meetings.enabled = true;
  settings.shortcut_mode = ShortcutMode::toggle;
  const auto on = active_shortcuts(bindings_from_settings(settings, {}, false), layout);
  ASSERT_TRUE(on[2]);
  EXPECT_EQ(on[2]->key_code, 55);  // the layout's v
  EXPECT_EQ(on[2]->modifiers.control, ModifierSide::either);
  EXPECT_TRUE(on[6]);
  EXPECT_FALSE(active_shortcuts(bindings_from_settings(settings, policy::DISABLE_MEETINGS, false), layout)[2])
      << "meetings disabled by the administrator";
  const auto no_layout = active_shortcuts(bindings_from_settings(settings, {}, false),
                                          [](char32_t, bool) -> base::Result<keyboard::KeyForChar> {
                                            return std::unexpected(base::Report("no layout"));
                                          });
  EXPECT_EQ(no_layout[2]->key_code, 9);
}

}  // namespace
}  // namespace tavrin::app_settings::hotkeys
