#pragma once
// Key mapping: the window library's logical keys (W3C UI Events key values: named keys and
// character strings) and modifier state turned into Kivra's key events, and the character a key
// gives without modifiers, which shortcut matching uses.

#include <cstdint>
#include <optional>
#include <string>

#include "kivra/edit/keys.hpp"

namespace kivra::window::keys {

// The window library's modifier state. On Linux the layer reports the physical Control key as
// `command` (the platform's main shortcut key), Super as `control` and Alt as `option`.
struct Modifiers {
  bool shift = false;
  bool control = false;
  bool option = false;
  bool command = false;
};

// A logical key: a named key value ("Enter", "F13", "Shift"), a character string, or a key the
// library could not identify (dead keys among them).
struct LogicalKey {
  enum class Kind : std::uint8_t { named, character, unidentified };
  Kind kind = Kind::unidentified;
  std::string value;
};

std::optional<edit::keys::KeyEvent> map_key(const LogicalKey& key, Modifiers modifiers);
// The scalar the key gives without modifiers: Space gives U+0020, a character string its one
// scalar; anything else none.
std::optional<char32_t> key_base(const LogicalKey& unmodified);

}  // namespace kivra::window::keys
