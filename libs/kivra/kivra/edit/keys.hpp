#pragma once
// A key press as elements' key handlers receive it.

#include <cstdint>
#include <string>

namespace kivra::edit::keys {

// Kivra's key value. The kinds keep the order in which key handlers and their printed names
// list them; `text` carries Text's string, `character` Command's character, `number` Function's
// number (1 to 24), `pressed` a Modifier's state and `modifier` which modifier key it is.
struct Key {
  enum class Kind : std::uint8_t {
    text, enter, backspace, del, left, right, up, down, home, end, page_up, page_down, insert,
    print_screen, scroll_lock, pause, escape, tab, command, function, context_menu, modifier,
  };
  Kind kind = Kind::text;
  std::string text;
  char32_t character = 0;
  std::uint8_t number = 0;
  bool pressed = false;
  // The nine modifier keys in the modifier tracker's order. On Linux the Super keys are the
  // physical Control keys and the Control keys the physical Super keys (see physical_input.hpp).
  enum class Modifier : std::uint8_t {
    shift_left, shift_right, control_left, control_right, alt_left, alt_right, super_left, super_right, fn,
  };
  Modifier modifier = Modifier::shift_left;
  friend bool operator==(const Key&, const Key&) = default;
};

struct KeyEvent {
  std::string key;       // the text the key types (" ", "a") or, when `named`, its name ("Enter")
  bool named = false;
  bool pressed = true;
  bool repeat = false;   // an auto-repeated press
  // The key as Kivra names it, and the modifiers held; `primary` is the platform's main shortcut
  // modifier, which is `command` (the physical Control key on Linux).
  Key value;
  bool shift = false;
  bool command = false;
  bool option = false;
  bool control = false;
  bool primary = false;
};

}  // namespace kivra::edit::keys
