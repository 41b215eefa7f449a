#include "app_settings/hotkeys/hotkey_names.hpp"

#include <gtest/gtest.h>

namespace tavrin::app_settings::hotkeys {
namespace {

using S = ModifierSide;

TEST(ShortcutText, ModifierNames) {
  const struct {
    Hotkey hotkey;
    const char* want;
  } cases[] = {
      {{{false, S::either, S::either, {}, {}}, HotkeyKey{9, "V"}}, "control+option+v"},
      {{{false, {}, S::right, {}, S::right}, std::nullopt}, "right-option+right-command"},
      {{{true, {}, {}, {}, {}}, HotkeyKey{96, "F5"}}, "fn+f5"},
      {{{false, {}, {}, S::either, {}}, HotkeyKey{121, "Page Down"}}, "shift+pagedown"},
      {{{false, {}, {}, {}, S::both}, std::nullopt}, "left-command+right-command"},
      {{{false, S::left, {}, {}, {}}, HotkeyKey{0, "Ä"}}, "left-control+ä"},
      {{{}, HotkeyKey{53, "Esc"}}, "esc"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(modifier_names(c.hotkey), c.want);
}

TEST(ShortcutText, MouseButtonNames) {
  const struct {
    const char* name;
    std::optional<std::uint16_t> want;
  } cases[] = {
      {"Mouse4", 4},   {"mouse 4", 4},   {"mouse+04", 4},  {"MOUSE32 ", 32}, {"mouse1", 1},
      {"mouse0", {}},  {"mouse33", {}},  {"mouse", {}},    {" mouse4", {}},  {"mouse-1", {}},
      {"mouse+", {}},  {"mouse4x", {}},  {"mouse65537", {}}, {"mice4", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mouse_button(c.name), c.want) << c.name;
}

TEST(ShortcutText, KeyDisplayNames) {
  const struct {
    const char* name;
    const char* label;
    std::int16_t code;
  } cases[] = {
      {"mouse3", "Mouse 3", mouse_button_code(3)},
      {"Mouse1", "Mouse 1", -32768},
      {"mouse32", "Mouse 32", -32737},
      {"  section ", "§", 0},
      {"SECTION", "§", 0},
      {"scroll_lock", "Scroll Lock", 0},
      {" ScrollLock", "Scroll Lock", 0},
      {"scroll lock", "Scroll Lock", 0},
      {"v", "V", 0},
      {"ß", "SS", 0},
      {" ä ", "Ä", 0},
      {"page down", "Page Down", 0},
      {"f12", "F12", 0},
      {"space", "Space", 0},
      {"ärm  x", "Ärm  X", 0},
  };
  for (const auto& c : cases) {
    HotkeyKey key = key_display_name(c.name);
    EXPECT_EQ(key.label, c.label) << c.name;
    EXPECT_EQ(key.code, c.code) << c.name;
  }
  EXPECT_EQ(key_display_name("mouse3").code, static_cast<std::int16_t>(32770 - 65536));
}

}  // namespace
}  // namespace tavrin::app_settings::hotkeys
