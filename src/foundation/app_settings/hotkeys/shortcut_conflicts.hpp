#pragma once
// Whether a shortcut is already used by another action of the settings, asked before a shortcut
// is saved or armed.

#include <cstdint>
#include <optional>

#include "app_settings/hotkeys/hotkeys.hpp"
#include "policy/policy.hpp"

namespace tavrin::app_settings::hotkeys {

// The shortcut being edited; the numbers are shared with the settings-set command.
enum class ShortcutSlot : std::uint8_t {
  dictation_hotkey = 0,
  paste_last_hotkey = 1,
  capture_hotkey = 2,
  capture_replay_hotkey = 3,
  second_dictation_hotkey = 4,
  cancel_hotkey = 5,
  screenshots_hotkey = 6,
};

// Control and Option (either side) with the key that types "v" on the current layout, 9 when
// the layout has none. Fixed: the settings do not store it.
Hotkey meetings_hotkey();

// Whether `a` and `b` fire on the same input: the same key code (labels aside) or both no key,
// the same fn flag, and for each modifier both absent or both present with equal sides or one of
// them `either`.
bool hotkeys_overlap(const Hotkey& a, const Hotkey& b);

// The shortcuts of the settings that compete for input, each present only while it counts.
struct ShortcutsInUse {
  Hotkey dictation;
  std::optional<Hotkey> paste_last;
  Hotkey cancel;
  std::optional<Hotkey> second_dictation;  // present while its Labs switch is on and it is set
  bool meetings = false;                   // meetings enabled and not turned off by policy
  std::optional<Hotkey> capture;           // present while captures are enabled
  std::optional<Hotkey> capture_replay;    // captures enabled, Labs annotate_replay, and set
  std::optional<Hotkey> screenshots;       // present while the Labs switch screenshots is on
};

// The competing shortcuts of a settings record (`AppSettings`), under the given policy.
template <class Settings>
ShortcutsInUse shortcuts_in_use(const Settings& settings, policy::PolicyFlags managed) {
  ShortcutsInUse in_use;
  in_use.dictation = settings.dictation_hotkey;
  in_use.paste_last = settings.paste_last_hotkey;
  in_use.cancel = settings.cancel_hotkey;
  if (settings.labs.second_dictation_shortcut) in_use.second_dictation = settings.second_dictation_hotkey;
  in_use.meetings = settings.meetings.enabled && !managed.has(policy::DISABLE_MEETINGS);
  if (settings.capture.enabled) {
    in_use.capture = settings.capture.hotkey;
    if (settings.labs.annotate_replay) in_use.capture_replay = settings.capture.replay_hotkey;
  }
  if (settings.labs.screenshots) in_use.screenshots = settings.screenshots.hotkey;
  return in_use;
}

// Whether `candidate` overlaps a competing shortcut other than the one in `slot`. The fixed
// meetings shortcut is looked up anew on every call, so it follows layout changes.
bool shortcut_taken(const ShortcutsInUse& in_use, ShortcutSlot slot, const Hotkey& candidate);

template <class Settings>
bool shortcut_taken(const Settings& settings, ShortcutSlot slot, const Hotkey& candidate,
                    policy::PolicyFlags managed) {
  return shortcut_taken(shortcuts_in_use(settings, managed), slot, candidate);
}

// Under this process's administrator policy.
template <class Settings>
bool shortcut_taken(const Settings& settings, ShortcutSlot slot, const Hotkey& candidate) {
  return shortcut_taken(settings, slot, candidate, policy::managed());
}

}  // namespace tavrin::app_settings::hotkeys
