// The shortcuts the desktop portal is asked for: each stored chord in the portal's trigger
// syntax, a mouse button without a preferred trigger, and paste-last only while it is set.

#include "desktop_shell/startup/portal_shortcuts.hpp"

#include <gtest/gtest.h>

namespace tavrin::desktop_shell::startup {
namespace {

namespace hk = app_settings::hotkeys;
using Side = hk::ModifierSide;

hk::Hotkey chord(std::optional<std::int16_t> code, bool control, bool option, bool shift, bool command) {
  hk::Hotkey h;
  if (code) h.key = hk::HotkeyKey{*code, "k"};
  if (control) h.modifiers.control = Side::either;
  if (option) h.modifiers.option = Side::left;
  if (shift) h.modifiers.shift = Side::either;
  if (command) h.modifiers.command = Side::right;
  return h;
}

TEST(PortalShortcuts, StoredChordsInThePortalsTriggerSyntax) {
  struct Case {
    const char* what;
    hk::Hotkey hotkey;
    std::string trigger;
  };
  const Case cases[] = {
      {"Option alone", chord(std::nullopt, false, true, false, false), "ALT"},
      {"Control+Option+D", chord(2, true, true, false, false), "CTRL+ALT+d"},
      {"Shift+Command+Space", chord(49, false, false, true, true), "SHIFT+LOGO+space"},
      {"F5 alone", chord(96, false, false, false, false), "F5"},
      {"a mouse button", chord(hk::mouse_button_code(4), false, true, false, false), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(portal_trigger(c.hotkey), c.trigger) << c.what;
}

TEST(PortalShortcuts, PasteLastIsAskedForOnlyWhileItIsSet) {
  app_settings::ShortcutBindings bindings;
  bindings.dictation = chord(2, true, true, false, false);
  bindings.paste_last = chord(9, false, true, true, false);
  auto asked = portal_shortcuts_of(bindings);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].id, "dictation");
  EXPECT_EQ(asked[0].description, "Start and stop dictation");
  EXPECT_EQ(asked[1].id, "paste-last");
  EXPECT_EQ(asked[1].preferred_trigger, "ALT+SHIFT+v");
  bindings.paste_last.reset();
  asked = portal_shortcuts_of(bindings);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].preferred_trigger, "CTRL+ALT+d");
}

}  // namespace
}  // namespace tavrin::desktop_shell::startup
