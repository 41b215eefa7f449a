#pragma once
// A key press as elements' key handlers receive it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivra::text::engine {
class Paragraph;
}

namespace kivra::edit {
enum class LineMode : std::uint8_t;
}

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

  // The editing letter of a Control chord typed as text (Control + a, b, d, e, f, h, k, n, p),
  // lower-cased; none for any other key, or with Command or Option held.
  std::optional<char> control_binding() const;
};

}  // namespace kivra::edit::keys

namespace kivra::edit::input {

// What an editor hands back to the runtime after a key, a paste or a composition.
struct InputOutcome {
  std::optional<std::string> copy;  // for the clipboard
  bool submit = false;
  bool blur = false;
  friend bool operator==(const InputOutcome&, const InputOutcome&) = default;
};

// Whether typed text holds anything the editor would insert: a printable character, or a tab or
// line break where the editor accepts line breaks.
bool has_insertable_char(std::string_view text, bool secure, LineMode mode);
// The start or end of the visual line holding a byte offset; the end of a line that ends with a
// line feed is before the line feed.
std::size_t visual_line_edge(const text::engine::Paragraph& layout, std::size_t offset, bool end);
// The offset one visual line up or down at the caret's x; none below the last line.
std::optional<std::size_t> vertical_target(const text::engine::Paragraph& layout, std::size_t offset, bool down);

}  // namespace kivra::edit::input
