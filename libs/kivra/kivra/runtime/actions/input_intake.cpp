// The window input intake: every input event of a window reaches its runtime here, and becomes
// one runtime operation or one queued action.

#include <bit>

#include "kivra/clipboard/content.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/pointer/steps.hpp"

namespace kivra::runtime {

namespace {
// The presses, releases and wheel steps kept for the hosts' tests and the tooling: the newest
// ones, so that a long session does not grow without end.
constexpr std::size_t kPointerInputsKept = 256;
}  // namespace

void RuntimeCore::apply_input(const input::InputEvent& event, float x, float y) {
  listing_.mark_stale();  // hover, press and focus may change at once, before the next step
  using K = input::InputEvent::Kind;
  const action::Point at{x, y};
  const auto keep_pointer = [&](K kind) {
    if (pointer_.pointer_inputs.size() >= kPointerInputsKept) pointer_.pointer_inputs.erase(pointer_.pointer_inputs.begin());
    pointer_.pointer_inputs.push_back(records::Pointer::PointerInput{kind, at, event.dx, event.dy, event.code});
    ++pointer_.pointer_inputs_taken;
  };
  switch (event.kind) {
    case K::window_focus:
      window_focus_changed(event.focused);
      return;
    case K::physical:
      queue_physical_input(event.physical);
      return;
    case K::key_down:
      queue_key(event.key, event.repeat);
      return;
    case K::key_down_with_physical:
      note_physical_input(event.physical);
      queue_physical_key(event.physical, event.key, event.value, std::nullopt, event.logical);
      return;
    case K::key_up:
      if (event.key) queue_key_up(event.key);
      return;
    case K::pointer_move:
      pointer_move(pointer_.pointer != at, x, y);
      return;
    case K::pointer_at:
      // A Control press, which stands for the secondary button's press.
      secondary_press(x, y);
      return;
    case K::secondary_press:
      // The secondary button's release, which decides what the press asked for.
      keep_pointer(event.kind);
      secondary_release(x, y);
      return;
    case K::pointer_down:
      keep_pointer(event.kind);
      pointer_down(x, y);
      return;
    case K::pointer_up:
      keep_pointer(event.kind);
      PointerSteps::release_primary(*this, x, y);
      return;
    case K::button_down:
      keep_pointer(event.kind);
      button_down(event.code, event.number, x, y);
      return;
    case K::button_up:
      keep_pointer(event.kind);
      button_up(event.code, event.number, x, y);
      return;
    case K::wheel:
    case K::scroll:
    case K::canvas_wheel: {
      pointer_.pointer = at;
      keep_pointer(event.kind);
      // X11 wheels have no phases: every step is a change, and quiet time ends the gesture. A
      // scroll carries precise (pixel) deltas; a canvas wheel brings its own flags: the phase in
      // the first byte, the precise flag in the second and the continued flag in the third.
      input::canvas_input::WheelEvent wheel;
      wheel.dx = event.dx;
      wheel.dy = event.dy;
      wheel.x = x;
      wheel.y = y;
      wheel.modifiers = {keys_.modifiers.shift, keys_.modifiers.command, keys_.modifiers.option, keys_.modifiers.control};
      wheel.precise = event.kind == K::scroll;
      if (event.kind == K::canvas_wheel) {
        wheel.phase = static_cast<std::uint8_t>(event.wheel_flags & 0xFFU);
        wheel.precise = ((event.wheel_flags >> 8) & 0xFFU) != 0;
        wheel.continued = ((event.wheel_flags >> 16) & 0xFFU) != 0;
      }
      wheel_input(wheel);
      return;
    }
    case K::gesture_a:
    case K::gesture_b:
    case K::gesture_tap: {
      // A pinch (a), a rotation (b) or a smart magnify (tap): the first value carries the step's
      // delta as the bits of a float, the second its phase. X11 has no trackpad gestures: only
      // the tooling's scripted events make these.
      pointer_.pointer = at;
      keep_pointer(event.kind);
      const std::uint8_t kind = event.kind == K::gesture_a ? 0 : event.kind == K::gesture_b ? 1 : 2;
      const float delta = kind == 2 ? 0.0F : std::bit_cast<float>(event.gesture);
      const auto phase = static_cast<std::uint8_t>(kind == 2 ? 1 : event.gesture_second & 0xFFU);
      gesture_input(kind, delta, x, y, phase);
      return;
    }
    case K::paste: {
      // Content from outside the app: its HTML is sanitized before any handler sees it.
      if (!event.content) return;
      auto content = std::make_shared<const clipboard::content::ClipboardContent>(clipboard::content::ClipboardContent(*event.content).untrusted());
      const std::optional<std::string> key = paste_key();
      const std::uint8_t accepts = paste_target(key ? std::optional<std::string_view>(*key) : std::nullopt);
      frame_.actions.push(action::Action::make<action::Kind::paste>(action::ClipboardPaste{std::move(content), key, accepts}));
      return;
    }
    case K::file_drag:
      if (event.phase == 0) {
        // A hover report during a drag is a move, with the paths the window knows by now.
        if (file_drag_.file_drag_hovering) {
          file_drag_.file_drag_paths = event.paths;
          PointerSteps::file_drag_moved(*this, at);
        } else {
          begin_file_drag(event.paths, at);
        }
      } else if (event.phase == 1) {
        drop_files(event.paths, at);
      } else {
        file_drag_left();
      }
      return;
  }
}

}  // namespace kivra::runtime
