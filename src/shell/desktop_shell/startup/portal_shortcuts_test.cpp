// The shortcuts the desktop portal is asked for: each stored chord in the portal's trigger
// syntax, a mouse button without a preferred trigger, and paste-last and capture only while they
// are set; and the dictation actions the portal's presses and releases make.

#include "desktop_shell/startup/portal_shortcuts.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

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

TEST(PortalShortcuts, PasteLastAndCaptureAreAskedForOnlyWhileTheyAreSet) {
  app_settings::ShortcutBindings bindings;
  bindings.dictation = chord(2, true, true, false, false);
  bindings.paste_last = chord(9, false, true, true, false);
  auto asked = portal_shortcuts_of(bindings);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].id, "dictation");
  EXPECT_EQ(asked[0].description, "Start and stop dictation");
  EXPECT_EQ(asked[1].id, "paste-last");
  EXPECT_EQ(asked[1].preferred_trigger, "ALT+SHIFT+v");
  // Captures on: the capture shortcut too, after the others.
  bindings.capture = chord(7, true, false, true, false);
  asked = portal_shortcuts_of(bindings);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[2].id, "capture");
  EXPECT_EQ(asked[2].description, "Start and stop a screen capture");
  EXPECT_EQ(asked[2].preferred_trigger, "CTRL+SHIFT+x");
  bindings.paste_last.reset();
  bindings.capture.reset();
  asked = portal_shortcuts_of(bindings);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].preferred_trigger, "CTRL+ALT+d");
}

// The portal's presses and releases of the dictation shortcut make the actions Tavrin's own
// matcher makes of the keys: each case is a gesture ("d" a press, "u" a release, at a time in
// ms) and the actions it gives, in order.
TEST(PortalShortcuts, PressesAndReleasesDictateAsTheKeyboardMatcherDoes) {
  using A = PortalTaps::Action;
  using Modes = PortalTaps::Modes;
  const Modes hold{};
  const Modes hold_no_lock{false, false, false, false};
  const Modes double_tap_only{false, true, true, false};
  const Modes toggle{true, true, false, false};
  const Modes toggle_tap_or_hold{true, true, false, true};
  struct Case {
    const char* what;
    Modes modes;
    std::vector<std::pair<char, std::uint64_t>> gesture;
    std::vector<A> actions;
  };
  const Case cases[] = {
      {"a hold talks until the release", hold, {{'d', 1000}, {'u', 2500}}, {A::toggle, A::stop}},
      {"a double tap locks hands-free; the next press stops", hold,
       {{'d', 1000}, {'u', 1100}, {'d', 1200}, {'u', 1300}, {'d', 5000}, {'u', 5100}}, {A::toggle, A::stop, A::start, A::stop}},
      {"two taps too far apart are two short takes", hold,
       {{'d', 1000}, {'u', 1100}, {'d', 1600}, {'u', 1700}}, {A::toggle, A::stop, A::toggle, A::stop}},
      {"without the lock a quick repress is a new hold", hold_no_lock,
       {{'d', 1000}, {'u', 1100}, {'d', 1200}, {'u', 1300}}, {A::toggle, A::stop, A::toggle, A::stop}},
      {"double tap only: one tap does nothing, two start", double_tap_only,
       {{'d', 1000}, {'u', 1100}, {'d', 2000}, {'u', 2100}, {'d', 2200}, {'u', 2300}, {'d', 4000}},
       {A::start, A::stop}},
      {"toggle: a tap starts and the next press stops", toggle, {{'d', 1000}, {'u', 1100}, {'d', 3000}, {'u', 3100}},
       {A::toggle, A::stop}},
      {"toggle: a long hold latches too", toggle, {{'d', 1000}, {'u', 3000}, {'d', 4000}}, {A::toggle, A::stop}},
      {"toggle with tap-or-hold: a long hold is push-to-talk", toggle_tap_or_hold, {{'d', 1000}, {'u', 3000}},
       {A::toggle, A::stop}},
  };
  for (const auto& c : cases) {
    PortalTaps taps;
    std::vector<A> got;
    for (const auto& [what, at] : c.gesture) {
      if (const auto action = taps.on(what == 'd', at, c.modes); action != A::none) got.push_back(action);
    }
    EXPECT_EQ(got, c.actions) << c.what;
  }
}

}  // namespace
}  // namespace tavrin::desktop_shell::startup
