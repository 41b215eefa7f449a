#include "app_settings/hotkeys/hotkey_names.hpp"

#include <gtest/gtest.h>

#include "keyboard/fake_layout.hpp"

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
      {{{false, {}, {}, S::both, {}}, HotkeyKey{9, "V"}}, "left-shift+right-shift+v"},
      {{{true, {}, {}, {}, {}}, std::nullopt}, "fn"},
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

// Typed key names, on a US layout, a German one (Y and Z swapped), and with no layout at all.
TEST(TypedKey, NamesKeysOnTheCurrentLayout) {
  const std::map<char32_t, std::uint16_t> us{{U'v', 9}, {U'z', 6}, {U'y', 16}, {U'1', 18}};
  const std::map<char32_t, std::uint16_t> de{{U'v', 9}, {U'z', 16}, {U'y', 6}, {U'\u00fc', 33}};
  enum class Layout { us, de, none };
  const struct {
    Layout layout;
    const char* text;
    std::optional<HotkeyKey> want;  // none: "Unsupported key"
  } cases[] = {
      {Layout::us, "Mouse4", HotkeyKey{mouse_button_code(4), "Mouse 4"}},
      {Layout::us, "mouse+4", HotkeyKey{mouse_button_code(4), "Mouse 4"}},
      {Layout::us, "mouse32", HotkeyKey{mouse_button_code(32), "Mouse 32"}},
      {Layout::us, "mouse0", std::nullopt},
      {Layout::us, "mouse33", std::nullopt},
      {Layout::us, "mouse", std::nullopt},
      {Layout::us, "mouse-4", std::nullopt},
      {Layout::us, "mouse4x", std::nullopt},
      {Layout::us, "F20", HotkeyKey{90, "F20"}},
      {Layout::us, "f+05", HotkeyKey{96, "F5"}},
      {Layout::us, "f21", std::nullopt},
      {Layout::us, "f0", std::nullopt},
      {Layout::us, "Return", HotkeyKey{36, "Return"}},
      {Layout::us, "enter", HotkeyKey{36, "Return"}},
      {Layout::us, "BackSpace", HotkeyKey{51, "Delete"}},
      {Layout::us, "help", HotkeyKey{114, "Help"}},
      {Layout::us, "esc", HotkeyKey{53, "Esc"}},
      {Layout::us, "Page Down", HotkeyKey{121, "Page Down"}},
      {Layout::us, "scroll_lock", HotkeyKey{107, "Scroll Lock"}},
      {Layout::us, "\u00a7", HotkeyKey{10, "\u00a7"}},
      {Layout::us, "v", HotkeyKey{9, "V"}},
      {Layout::us, "Z", HotkeyKey{6, "Z"}},
      {Layout::us, "\u00fc", std::nullopt},
      {Layout::us, "wheel", std::nullopt},
      {Layout::us, "", std::nullopt},
      {Layout::de, "z", HotkeyKey{16, "Z"}},
      {Layout::de, "y", HotkeyKey{6, "Y"}},
      {Layout::de, "\u00fc", HotkeyKey{33, "\u00dc"}},
      {Layout::de, "1", std::nullopt},
      {Layout::none, "v", HotkeyKey{9, "V"}},
      {Layout::none, "z", HotkeyKey{6, "Z"}},
      {Layout::none, "\u00fc", std::nullopt},
      {Layout::none, "F12", HotkeyKey{111, "F12"}},
  };
  for (const auto& c : cases) {
    auto keyboard = std::make_shared<keyboard::FakeKeyboard>();
    if (c.layout != Layout::none) keyboard->current = keyboard::FakeSource::of(c.layout == Layout::us ? us : de);
    keyboard::ScopedKeyboard installed(keyboard);
    auto got = parse_typed_key(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text << " gave " << got->code;
      EXPECT_EQ(got.error(), "Unsupported key") << c.text;
    }
  }
}

}  // namespace
}  // namespace tavrin::app_settings::hotkeys
