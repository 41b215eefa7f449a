#pragma once
// Shortcuts typed as text for settings-set and settings-apply: modifiers and at most one key
// joined by "+" ("option+space", "right-command+right-option", "fn"), the words settings-get
// shows a shortcut in, with the sentences people see when the text is wrong.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app_settings/hotkeys/hotkeys.hpp"
#include "app_settings/hotkeys/shortcut_conflicts.hpp"
#include "control/failure.hpp"

namespace tavrin::control::settings {

using app_settings::hotkeys::Hotkey;
using app_settings::hotkeys::HotkeyKey;

// A refusal below is an "invalid-value" failure whose message is the sentence for people.

// Turns one word that is not a modifier into the key it names, or a message for people.
using KeyNameParser = std::function<std::expected<HotkeyKey, ControlFailure>(std::string_view word)>;

// One typed key name as `app_settings::hotkeys::parse_typed_key` reads it; its "Unsupported key"
// becomes the refusal.
std::expected<HotkeyKey, ControlFailure> parse_shortcut_key(std::string_view word);

// The shortcut a trimmed text holds, or the reason it is refused.
std::expected<Hotkey, ControlFailure> parse_shortcut(std::string_view text, const KeyNameParser& parse_key);

// "F" or "f", an optional "+", then 1 to 20 (leading zeros allowed).
bool is_function_key(std::string_view name);
// Menu, Pause or Scroll Lock.
bool is_special_key(std::string_view name);
// A special key with no modifier and no fn: "add a modifier, such as option+" and the key's name.
std::expected<void, ControlFailure> check_special_key_alone(const Hotkey& shortcut);

// The shortcut a setting holds, numbered as the window's shortcut fields are (0 dictation to 6
// screenshot).
using ShortcutTarget = app_settings::hotkeys::ShortcutSlot;
// Only dictation (0) and second dictation (4) may hold modifiers alone; the other shortcuts get
// "Add a key", translated. A value past 6 names no shortcut and gets no objection.
std::expected<void, ControlFailure> require_shortcut_key(ShortcutTarget target, const Hotkey& shortcut);

}  // namespace tavrin::control::settings
