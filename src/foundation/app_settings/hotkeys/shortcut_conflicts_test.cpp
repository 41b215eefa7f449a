#include "app_settings/hotkeys/shortcut_conflicts.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "app_settings/capture_settings.hpp"
#include "app_settings/labs_settings.hpp"
#include "keyboard/fake_layout.hpp"

namespace tavrin::app_settings::hotkeys {
namespace {

using S = ModifierSide;

Hotkey hk(HotkeyModifiers m, std::optional<std::int16_t> code = std::nullopt, const char* label = "K") {
  Hotkey h{m, std::nullopt};
  if (code) h.key = HotkeyKey{*code, label};
  return h;
}
HotkeyModifiers modifier_set(std::optional<S> control, std::optional<S> option, std::optional<S> shift,
                     std::optional<S> command, bool fn = false) {
  return {fn, control, option, shift, command};
}

// The members of the settings record that the conflict rules read.
struct Meetings {
  bool enabled = true;
};
struct FakeSettings {
  Hotkey dictation_hotkey = hk(modifier_set({}, S::either, {}, {}));
  std::optional<Hotkey> paste_last_hotkey = hk(modifier_set({}, S::either, S::either, {}), 9, "V");
  Hotkey cancel_hotkey = hk({}, 53, "Esc");
  std::optional<Hotkey> second_dictation_hotkey;
  Meetings meetings;
  CaptureSettings capture;
  LabsSettings labs;
  ScreenshotSettings screenshots;
};

TEST(ShortcutConflicts, ShortcutTaken) {
  const Hotkey meetings_v = hk(modifier_set(S::either, S::either, {}, {}), 9, "V");
  const Hotkey capture_s = hk(modifier_set({}, S::either, S::either, {}), 1, "S");
  const Hotkey screenshot_4 = hk(modifier_set({}, {}, S::either, S::either), 21, "4");
  const Hotkey f5 = hk({}, 96, "F5");
  const struct {
    const char* name;
    std::function<void(FakeSettings&)> setup;
    ShortcutSlot slot;
    Hotkey candidate;
    bool taken;
    policy::PolicyFlags managed{};
  } cases[] = {
      {"own dictation shortcut in its slot", nullptr, ShortcutSlot::dictation_hotkey,
       hk(modifier_set({}, S::either, {}, {})), false},
      {"dictation shortcut in another slot", nullptr, ShortcutSlot::second_dictation_hotkey,
       hk(modifier_set({}, S::either, {}, {})), true},
      {"same key code, other label", nullptr, ShortcutSlot::capture_hotkey,
       hk(modifier_set({}, S::either, S::either, {}), 9, "X"), true},
      {"paste last cleared", [](FakeSettings& s) { s.paste_last_hotkey.reset(); },
       ShortcutSlot::capture_hotkey, hk(modifier_set({}, S::either, S::either, {}), 9), false},
      {"cancel always counts", nullptr, ShortcutSlot::paste_last_hotkey, hk({}, 53), true},
      {"fixed meetings shortcut", nullptr, ShortcutSlot::dictation_hotkey, meetings_v, true},
      {"meetings shortcut with a side", nullptr, ShortcutSlot::dictation_hotkey,
       hk(modifier_set(S::left, S::both, {}, {}), 9), true},
      {"meetings off", [](FakeSettings& s) { s.meetings.enabled = false; },
       ShortcutSlot::dictation_hotkey, meetings_v, false},
      {"meetings turned off by policy", nullptr, ShortcutSlot::dictation_hotkey, meetings_v, false,
       policy::DISABLE_MEETINGS},
      {"capture shortcut while captures are off", nullptr, ShortcutSlot::screenshots_hotkey,
       capture_s, false},
      {"capture shortcut while captures are on", [](FakeSettings& s) { s.capture.enabled = true; },
       ShortcutSlot::screenshots_hotkey, capture_s, true},
      {"capture shortcut in its own slot", [](FakeSettings& s) { s.capture.enabled = true; },
       ShortcutSlot::capture_hotkey, capture_s, false},
      {"replay without its Labs switch",
       [](FakeSettings& s) { s.capture.enabled = true; s.capture.replay_hotkey = hk({}, 96); },
       ShortcutSlot::dictation_hotkey, f5, false},
      {"replay with its Labs switch",
       [](FakeSettings& s) { s.capture.enabled = true; s.labs.annotate_replay = true; s.capture.replay_hotkey = hk({}, 96); },
       ShortcutSlot::dictation_hotkey, f5, true},
      {"replay while captures are off",
       [](FakeSettings& s) { s.labs.annotate_replay = true; s.capture.replay_hotkey = hk({}, 96); },
       ShortcutSlot::dictation_hotkey, f5, false},
      {"screenshots without their Labs switch", nullptr, ShortcutSlot::capture_hotkey, screenshot_4, false},
      {"screenshots with their Labs switch", [](FakeSettings& s) { s.labs.screenshots = true; },
       ShortcutSlot::capture_hotkey, screenshot_4, true},
      {"second dictation without its Labs switch",
       [](FakeSettings& s) { s.second_dictation_hotkey = hk({}, 96); }, ShortcutSlot::paste_last_hotkey, f5, false},
      {"second dictation with its Labs switch",
       [](FakeSettings& s) { s.second_dictation_hotkey = hk({}, 96); s.labs.second_dictation_shortcut = true; },
       ShortcutSlot::paste_last_hotkey, f5, true},
      {"modifier-only second dictation",
       [](FakeSettings& s) { s.second_dictation_hotkey = hk(modifier_set({}, {}, {}, S::right)); s.labs.second_dictation_shortcut = true; },
       ShortcutSlot::dictation_hotkey, hk(modifier_set({}, {}, {}, S::either)), true},
      {"fn makes it another shortcut", nullptr, ShortcutSlot::capture_hotkey,
       hk(modifier_set({}, S::either, S::either, {}, true), 9), false},
      {"a key where the stored one has none", nullptr, ShortcutSlot::paste_last_hotkey,
       hk(modifier_set({}, S::either, {}, {}), 49), false},
  };
  for (const auto& c : cases) {
    FakeSettings settings;
    if (c.setup) c.setup(settings);
    EXPECT_EQ(shortcut_taken(settings, c.slot, c.candidate, c.managed), c.taken) << c.name;
  }
}

TEST(ShortcutConflicts, MeetingsShortcutFollowsTheLayout) {
  FakeSettings settings;
  settings.paste_last_hotkey.reset();
  const Hotkey on_9 = hk(modifier_set(S::either, S::either, {}, {}), 9, "V");
  const Hotkey on_47 = hk(modifier_set(S::either, S::either, {}, {}), 47, "V");
  EXPECT_TRUE(shortcut_taken(settings, ShortcutSlot::dictation_hotkey, on_9, {}));
  keyboard::ScopedLayout layout({{U'v', 47}});
  EXPECT_EQ(meetings_hotkey().key, (HotkeyKey{47, "V"}));
  EXPECT_TRUE(shortcut_taken(settings, ShortcutSlot::dictation_hotkey, on_47, {}));
  EXPECT_FALSE(shortcut_taken(settings, ShortcutSlot::dictation_hotkey, on_9, {}));
}

TEST(ShortcutConflicts, SidesOverlap) {
  const std::optional<S> sides[] = {std::nullopt, S::left, S::right, S::either, S::both};
  // Rows and columns in the order above: absent, left, right, either, both.
  const bool want[5][5] = {
      {true, false, false, false, false},
      {false, true, false, true, false},
      {false, false, true, true, false},
      {false, true, true, true, true},
      {false, false, false, true, true},
  };
  for (int a = 0; a < 5; ++a) {
    for (int b = 0; b < 5; ++b) {
      EXPECT_EQ(hotkeys_overlap(hk(modifier_set({}, {}, {}, sides[a])), hk(modifier_set({}, {}, {}, sides[b]))), want[a][b])
          << a << " against " << b;
      EXPECT_EQ(hotkeys_overlap(hk(modifier_set(sides[a], {}, {}, {}), 1), hk(modifier_set(sides[b], {}, {}, {}), 1)), want[a][b])
          << a << " against " << b;
    }
  }
}

}  // namespace
}  // namespace tavrin::app_settings::hotkeys
