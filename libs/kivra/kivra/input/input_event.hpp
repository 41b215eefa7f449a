#pragma once
// One input event as a window host hands it to its runtime (`Runtime::apply_input`), with the
// pointer position alongside. Kinds a host does not produce are simply never made.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivra/edit/keys.hpp"
#include "kivra/input/physical_input.hpp"
#include "kivra/render/rc.hpp"

namespace kivra::clipboard::content {
struct ClipboardContent;
}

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
    scroll,
    canvas_wheel,
    gesture_a,
    gesture_b,
    gesture_tap,
    button_down,
    button_up,
    file_drag,
    paste,                   // clipboard content handed in by the host or a script
  };
  Kind kind = Kind::physical;
  bool focused = false;              // window_focus
  physical_input::PhysicalInput physical;  // physical, key_down_with_physical
  Rc<const edit::keys::KeyEvent> key;
  bool repeat = false;               // key_down: an auto-repeat
  std::uint32_t value = 0;           // key_down_with_physical: passed on to the routed key
  std::optional<std::string> logical;
  float dx = 0.0F;                   // wheel, scroll and canvas_wheel, in points
  float dy = 0.0F;
  std::uint64_t wheel_flags = 0;     // canvas_wheel: its eight flag bytes
  std::uint32_t gesture = 0;         // gesture_a and gesture_b: the gesture's two values
  std::uint32_t gesture_second = 0;
  std::uint16_t code = 0;            // buttons: 0 primary, 1 secondary, 2 middle, 5 further ones
  std::uint16_t number = 0;          // code 5: which further button
  std::uint8_t phase = 0;            // file_drag: 0 begin, 1 drop, any other the drag left
  std::vector<std::string> paths;
  Rc<const clipboard::content::ClipboardContent> content;  // paste
};

}  // namespace kivra::input
