#pragma once
// Stored shortcuts as the global shortcut listener matches them: a single-letter key follows the
// keyboard layout (the same letter may sit on another key), every other key keeps its code.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "app_settings/apply.hpp"
#include "app_settings/hotkeys.hpp"
#include "base/report.hpp"
#include "keyboard/keyboard.hpp"

namespace tavrin::app_settings::hotkeys {

struct ResolvedBinding {
  std::uint16_t has_key = 0;       // 0 for a shortcut of modifiers only
  std::uint16_t key_code = 65535;  // 65535 without a key
  HotkeyModifiers modifiers;
  friend bool operator==(const ResolvedBinding&, const ResolvedBinding&) = default;
};

// The key that types a character on the current layout (`command` looks on the layer used
// while Command is held).
using KeyLookup = std::function<base::Result<keyboard::KeyForChar>(char32_t c, bool command)>;
KeyLookup current_layout_lookup();

ResolvedBinding resolve_binding(const Hotkey& stored, const KeyLookup& lookup);
ResolvedBinding resolve_binding(const Hotkey& stored);

// Dictation, paste-last, the meeting chord, capture, replay, second dictation and cancel, each
// present under the rules of `bindings_from_settings`.
using ActiveShortcuts = std::array<std::optional<ResolvedBinding>, 7>;
ActiveShortcuts active_shortcuts(const ShortcutBindings& bindings, const KeyLookup& lookup);
ActiveShortcuts active_shortcuts(const AppSettings& settings);

}  // namespace tavrin::app_settings::hotkeys
