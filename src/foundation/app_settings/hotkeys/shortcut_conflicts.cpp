#include "app_settings/hotkeys/shortcut_conflicts.hpp"

namespace tavrin::app_settings::hotkeys {
namespace {

bool sides_overlap(const std::optional<ModifierSide>& a, const std::optional<ModifierSide>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b || *a == ModifierSide::either || *b == ModifierSide::either;
}

}  // namespace

Hotkey meetings_hotkey() {
  Hotkey hotkey;
  hotkey.modifiers.control = ModifierSide::either;
  hotkey.modifiers.option = ModifierSide::either;
  hotkey.key = layout_key(U'v', "V", 9);
  return hotkey;
}

bool hotkeys_overlap(const Hotkey& a, const Hotkey& b) {
  if (a.key.has_value() != b.key.has_value()) return false;
  if (a.key && a.key->code != b.key->code) return false;
  const HotkeyModifiers& x = a.modifiers;
  const HotkeyModifiers& y = b.modifiers;
  return x.function == y.function && sides_overlap(x.control, y.control) &&
         sides_overlap(x.option, y.option) && sides_overlap(x.shift, y.shift) &&
         sides_overlap(x.command, y.command);
}

bool shortcut_taken(const ShortcutsInUse& in_use, ShortcutSlot slot, const Hotkey& candidate) {
  auto taken_by = [&](ShortcutSlot own, const std::optional<Hotkey>& hotkey) {
    return own != slot && hotkey && hotkeys_overlap(candidate, *hotkey);
  };
  return taken_by(ShortcutSlot::dictation_hotkey, in_use.dictation) ||
         taken_by(ShortcutSlot::paste_last_hotkey, in_use.paste_last) ||
         taken_by(ShortcutSlot::cancel_hotkey, in_use.cancel) ||
         taken_by(ShortcutSlot::second_dictation_hotkey, in_use.second_dictation) ||
         (in_use.meetings && hotkeys_overlap(candidate, meetings_hotkey())) ||
         taken_by(ShortcutSlot::capture_hotkey, in_use.capture) ||
         taken_by(ShortcutSlot::capture_replay_hotkey, in_use.capture_replay) ||
         taken_by(ShortcutSlot::screenshots_hotkey, in_use.screenshots);
}

}  // namespace tavrin::app_settings::hotkeys
