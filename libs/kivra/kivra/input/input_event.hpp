#pragma once
// One input event as a window host hands it to its runtime (`Runtime::apply_input`), with the
// pointer position alongside. Kinds a host does not produce are simply never made.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivra/edit/keys.hpp"
#include "kivra/render/rc.hpp"

namespace kivra::input {

struct InputEvent {
  enum class Kind : std::uint8_t {
    window_focus,
    physical,                // a modifier change or a key without a key value
    pointer_move,
    pointer_down,
    pointer_up,
    pointer_at,              // the pointer moves without a press being updated
    secondary_press,
    key_down,
    key_down_with_physical,
    key_up,
    wheel,
    button_down,
    button_up,
    file_drag,
  };
  Kind kind = Kind::physical;
  bool focused = false;              // window_focus
  std::uint64_t physical = 0;        // the packed physical key word
  Rc<const edit::keys::KeyEvent> key;
  std::uint32_t value = 0;           // the key's base character, 0 without one
  std::optional<std::string> logical;
  float dx = 0.0F;                   // wheel, in points
  float dy = 0.0F;
  std::uint8_t code = 0;             // buttons: 0 primary, 1 secondary, 2 middle, 5 further ones
  std::uint8_t number = 0;           // code 5: which further button
  std::uint8_t phase = 0;            // file_drag: 0 begin, 1 drop, 2 leave
  std::vector<std::string> paths;
};

}  // namespace kivra::input
