#include "app_settings/shortcut_resolution.hpp"

namespace tavrin::app_settings::hotkeys {

KeyLookup current_layout_lookup() {
  return [](char32_t c, bool command) { return keyboard::key_code_for_char(c, command); };
}

ResolvedBinding resolve_binding(const Hotkey& stored, const KeyLookup& lookup) {
  ResolvedBinding resolved;
  resolved.modifiers = stored.modifiers;
  if (!stored.key) return resolved;
  resolved.has_key = 1;
  resolved.key_code = static_cast<std::uint16_t>(stored.key->code);
  const std::string& label = stored.key->label;
  const bool letter = label.size() == 1 && ((label[0] >= 'A' && label[0] <= 'Z') || (label[0] >= 'a' && label[0] <= 'z'));
  if (letter) {
    const auto lower = static_cast<char32_t>(label[0] >= 'A' && label[0] <= 'Z' ? label[0] - 'A' + 'a' : label[0]);
    // A layout that cannot answer leaves the stored code.
    if (auto found = lookup(lower, stored.modifiers.command.has_value())) resolved.key_code = found->code;
  }
  return resolved;
}

ResolvedBinding resolve_binding(const Hotkey& stored) { return resolve_binding(stored, current_layout_lookup()); }

ActiveShortcuts active_shortcuts(const ShortcutBindings& bindings, const KeyLookup& lookup) {
  const auto resolve = [&](const std::optional<Hotkey>& hotkey) -> std::optional<ResolvedBinding> {
    if (!hotkey) return std::nullopt;
    return resolve_binding(*hotkey, lookup);
  };
  std::optional<Hotkey> meetings;
  if (bindings.meetings) {
    Hotkey chord;
    chord.modifiers.control = ModifierSide::either;
    chord.modifiers.option = ModifierSide::either;
    auto v = lookup(U'v', false);
    chord.key = HotkeyKey{v ? static_cast<std::int16_t>(v->code) : std::int16_t{9}, "V"};
    meetings = chord;
  }
  return {resolve(bindings.dictation), resolve(bindings.paste_last), resolve(meetings), resolve(bindings.capture),
          resolve(bindings.capture_replay), resolve(bindings.second_dictation), resolve(bindings.cancel)};
}

ActiveShortcuts active_shortcuts(const AppSettings& settings) {
  return active_shortcuts(bindings_from_settings(settings), current_layout_lookup());
}

}  // namespace tavrin::app_settings::hotkeys
