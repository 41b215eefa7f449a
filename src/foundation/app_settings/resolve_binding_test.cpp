#include "app_settings/hotkeys/hotkeys.hpp"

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

}  // namespace
}  // namespace tavrin::app_settings::hotkeys
