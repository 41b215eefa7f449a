#pragma once
// Stored shortcuts: the `Hotkey` held in memory, the two JSON forms it is read from (the chord
// object with "keys", the only form written, and the older `LegacyBinding`), and the check that
// turns a chord into a shortcut.
//
// Key codes are macOS virtual key codes on every platform. Mouse button N (1 to 32) is the code
// 0x8000 + N - 1; held as a signed 16-bit number that is -32768 for button 1 up to -32737 for
// button 32. The file writes codes as 0 to 65535 and accepts either spelling on reading.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_settings/value_sets.hpp"
#include "base/json.hpp"
#include "base/report.hpp"
#include "keyboard/keyboard.hpp"

namespace tavrin::app_settings::hotkeys {

// Which key of a modifier pair a shortcut asks for. `either` is satisfied by either key, `both`
// needs the left and the right key together.
enum class ModifierSide : std::uint8_t { left, right, either, both };
constexpr auto json_words(base::json::For<ModifierSide>) {
  return base::json::words<ModifierSide>("ModifierSide", "left", "right", "either", "both");
}

// An absent side means the modifier is not part of the shortcut.
struct HotkeyModifiers {
  bool function = false;
  std::optional<ModifierSide> control;
  std::optional<ModifierSide> option;
  std::optional<ModifierSide> shift;
  std::optional<ModifierSide> command;

  bool empty() const { return !function && !control && !option && !shift && !command; }
  friend bool operator==(const HotkeyModifiers&, const HotkeyModifiers&) = default;
};

struct HotkeyKey {
  std::int16_t code = 0;
  std::string label;  // the text shown for the key: "V", "Space", "Mouse 3"
  friend bool operator==(const HotkeyKey&, const HotkeyKey&) = default;
};

// A shortcut; one without a key is a modifier-only shortcut.
struct Hotkey {
  HotkeyModifiers modifiers;
  std::optional<HotkeyKey> key;
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

inline constexpr std::uint16_t kMouseButtons = 32;
// The key code of mouse button `button` (1 to 32).
constexpr std::int16_t mouse_button_code(std::uint16_t button) {
  return static_cast<std::int16_t>(-32768 + static_cast<int>(button) - 1);
}
// The button a key code stands for, or none for a keyboard key.
constexpr std::optional<std::uint16_t> mouse_button_of(std::int16_t code) {
  if (code < mouse_button_code(1) || code > mouse_button_code(kMouseButtons)) return std::nullopt;
  return static_cast<std::uint16_t>(code - mouse_button_code(1) + 1);
}

// The key that types `c` on the current keyboard layout, labelled `label`; `fallback` when the
// layout cannot say. The lookup's error is dropped: the fallback is the answer then.
HotkeyKey layout_key(char32_t c, std::string label, std::int16_t fallback);

// --- Shortcuts as the listener matches them --------------------------------------------------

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

// A key text of one ASCII letter follows the layout (the letter may sit on another key, also
// only while Command is held); every other key, and a layout that cannot answer, keep the
// stored code.
ResolvedBinding resolve_binding(const Hotkey& stored, const KeyLookup& lookup);
ResolvedBinding resolve_binding(const Hotkey& stored);

// --- The chord form -------------------------------------------------------------------------

enum class ChordModifier : std::uint8_t { fn, control, option, shift, command };
constexpr auto json_words(base::json::For<ChordModifier>) {
  return base::json::words<ChordModifier>("ChordModifier", "fn", "control", "option", "shift",
                                          "command");
}
// "left", "right", "any": the settings' own side word set.
using ChordSide = app_settings::ModifierSide;

struct ChordKeyModifier {
  ChordModifier modifier = ChordModifier::fn;
  std::optional<ChordSide> side;
  friend bool operator==(const ChordKeyModifier&, const ChordKeyModifier&) = default;
};

// One element of a chord: a modifier with its side, or the key.
struct ChordKey : std::variant<ChordKeyModifier, HotkeyKey> {
  using Modifier = ChordKeyModifier;
  using variant::variant;
};

struct StoredChord {
  std::vector<ChordKey> keys;
};

// The older stored form: a modifier set and a key. A missing "modifiers" meant Option alone.
struct LegacyBinding {
  HotkeyModifiers modifiers = [] {
    HotkeyModifiers m;
    m.option = ModifierSide::either;
    return m;
  }();
  std::optional<HotkeyKey> key;
};

// The shortcut a chord holds, or the first fault: "fn has no side", "fn appears twice",
// "{} appears twice" (the modifier's name), "a shortcut holds at most one key besides
// modifiers".
base::json::Result<Hotkey> hotkey_from_chord(const StoredChord& chord);
// The canonical written form: fn, control, option, shift, command (a modifier on both sides
// twice, left first), then the key.
StoredChord chord_from_hotkey(const Hotkey& hotkey);

// An object with "keys" is a chord; everything else is read as a `LegacyBinding`. null is no
// shortcut and fails; callers of optional shortcuts check for null first.
base::json::Result<Hotkey> hotkey_from_content(const base::json::Node& node);
base::json::Result<Hotkey> hotkey_from_value(const base::json::Value& value);
base::json::Result<Hotkey> deserialize_hotkey(std::string_view text);

// A side as the older form stores it: null or false is none, true is either, or one of the
// words "left", "right", "either", "both".
base::json::Result<std::optional<ModifierSide>> deserialize_modifier_side(
    const base::json::Node& node);

// --- Record declarations --------------------------------------------------------------------

base::json::Result<std::int16_t> read_key_code(const base::json::Node& node);
base::json::Result<base::json::Value> write_key_code(const std::int16_t& code);

const base::json::Record<HotkeyKey>& json_record(base::json::For<HotkeyKey>);

const base::json::Record<ChordKeyModifier>& json_record(base::json::For<ChordKeyModifier>);
// The modifier element is read from an object only, never from an array.
base::json::Result<ChordKeyModifier> json_read(base::json::For<ChordKeyModifier>,
                                               const base::json::Node& node);

const base::json::Union<ChordKey>& json_union(base::json::For<ChordKey>);

const base::json::Record<StoredChord>& json_record(base::json::For<StoredChord>);

const base::json::Record<HotkeyModifiers>& json_record(base::json::For<HotkeyModifiers>);

const base::json::Record<LegacyBinding>& json_record(base::json::For<LegacyBinding>);

// A `Hotkey` field of a settings record reads both stored forms and writes the chord.
inline base::json::Result<Hotkey> json_read(base::json::For<Hotkey>, const base::json::Node& node) {
  return hotkey_from_content(node);
}
base::json::Result<base::json::Value> json_write(base::json::For<Hotkey>, const Hotkey& hotkey);

}  // namespace tavrin::app_settings::hotkeys
