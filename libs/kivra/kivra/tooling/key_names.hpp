#pragma once
// The key names and modifier flags of event scripts: what "name", "shift", "cmd", "alt",
// "ctrl" and "logo" of a key event mean.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_fwd.hpp"

namespace kivra::tooling::key_names {

// Five one-byte flags, each 0 or 1.
struct Modifiers {
  std::uint8_t shift = 0;
  std::uint8_t cmd = 0;
  std::uint8_t alt = 0;
  std::uint8_t ctrl = 0;
  std::uint8_t logo = 0;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

namespace key_kind {
enum class Named : std::uint8_t {
  Enter, Backspace, Delete, Left, Right, Up, Down, Home, End, PageUp, PageDown, Insert, PrintScreen,
  ScrollLock, Pause, Escape, Tab, ContextMenu,
};
// A single character typed with cmd held, lower-cased.
struct CommandChar {
  char32_t c = 0;
  friend bool operator==(const CommandChar&, const CommandChar&) = default;
};
// F1 to F24.
struct Function {
  std::uint8_t n = 0;
  friend bool operator==(const Function&, const Function&) = default;
};
struct Character {
  std::string text;
  friend bool operator==(const Character&, const Character&) = default;
};
}  // namespace key_kind

using Key = std::variant<key_kind::Named, key_kind::CommandChar, key_kind::Function, key_kind::Character>;

// The flags of an event object: each set only when its member is the JSON value true.
Modifiers modifiers(const base::json::Value& event);
// A key name ("Enter", "F12", "a"); none for another name.
std::optional<Key> key(std::string_view name);
// The base character of a key event with a "code": "base" when it is a string of exactly one
// character (none for another string), else the name's character lower-cased when the name is
// one character and alt is not held.
std::optional<std::string> base(const base::json::Value& event, std::string_view name, const Modifiers& held);
// The key's name as a script gives it.
std::string name_of(const Key& key);

}  // namespace kivra::tooling::key_names
