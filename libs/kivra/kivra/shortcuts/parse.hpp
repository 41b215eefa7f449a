#pragma once
// One keyboard shortcut: a physical key of the 86-key table and a set of modifiers. Its text
// notation ("Shift+Cmd+D"), canonical display form ("shift+super+d"), menu keycaps, comparison
// with a key event, the global modifier rule and the conversion from a physical key.
//
// The notation names modifiers as macOS does ("cmd", "⌘"); on Linux `super` is the physical
// Control key, so "Shift+Cmd+D" is pressed as Control+Shift+D.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/input/physical_input.hpp"
#include "kivra/shortcuts/error.hpp"

namespace kivra::edit::keys {
struct KeyEvent;
}

namespace kivra::shortcuts::parse {

namespace modifier {
inline constexpr std::uint8_t ctrl = 1;
inline constexpr std::uint8_t alt = 2;
inline constexpr std::uint8_t shift = 4;
inline constexpr std::uint8_t super = 8;
}  // namespace modifier

class Shortcut {
 public:
  // Fails for a key outside the table or unknown modifier bits.
  static std::expected<Shortcut, ShortcutError> make(std::uint8_t key, std::uint8_t modifiers);
  static std::expected<Shortcut, ShortcutError> from_str(std::string_view text);
  // A physical key code with the modifiers of a physical input; a key outside the table fails
  // with its W3C code name ("NumLock").
  static std::expected<Shortcut, ShortcutError> from_physical_key(std::uint8_t code,
                                                                  const input::physical_input::Flags& held);

  std::uint8_t key() const { return key_; }
  std::uint8_t modifiers() const { return modifiers_; }
  // The canonical form: "ctrl+", "alt+", "shift+", "super+" as set, then the key's name.
  std::string to_string() const;
  std::string_view key_name() const;
  bool matches_key(const edit::keys::KeyEvent& event) const;
  // A global shortcut needs ctrl, alt or super, unless its key is an F-key.
  std::expected<void, ShortcutError> require_modifier() const;
  std::vector<std::string> menu_keycaps() const;
  friend bool operator==(const Shortcut&, const Shortcut&) = default;

 private:
  Shortcut(std::uint8_t key, std::uint8_t modifiers) : key_(key), modifiers_(modifiers) {}
  std::uint8_t key_;
  std::uint8_t modifiers_;
};

// The 86 keys of the table, in table order: their physical codes and canonical names.
struct KeyRow {
  std::uint8_t code;
  std::string_view name;
};
const std::vector<KeyRow>& key_table();

}  // namespace kivra::shortcuts::parse

namespace kivra::shortcuts::keys {

// "⌃", "⌥", "⇧", "⌘" for the modifiers held, in that order.
std::vector<std::string> modifier_keycaps(bool control, bool option, bool shift, bool command);

}  // namespace kivra::shortcuts::keys
