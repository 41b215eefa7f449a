#include "kivra/tooling/script_input.hpp"

#include <algorithm>

#include "kivra/input/canvas_input.hpp"
#include "kivra/shortcuts/parse.hpp"

namespace kivra::tooling::script_input {

namespace {

edit::keys::Key::Kind named_kind(key_names::key_kind::Named n) {
  using N = key_names::key_kind::Named;
  using K = edit::keys::Key::Kind;
  switch (n) {
    case N::Enter: return K::enter;
    case N::Backspace: return K::backspace;
    case N::Delete: return K::del;
    case N::Left: return K::left;
    case N::Right: return K::right;
    case N::Up: return K::up;
    case N::Down: return K::down;
    case N::Home: return K::home;
    case N::End: return K::end;
    case N::PageUp: return K::page_up;
    case N::PageDown: return K::page_down;
    case N::Insert: return K::insert;
    case N::PrintScreen: return K::print_screen;
    case N::ScrollLock: return K::scroll_lock;
    case N::Pause: return K::pause;
    case N::Escape: return K::escape;
    case N::Tab: return K::tab;
    case N::ContextMenu: return K::context_menu;
  }
  return K::text;
}

// A script's further button (2 middle, 3 back, 4 forward) as the window host numbers it: the
// middle button, else the first and second further buttons.
std::pair<std::uint16_t, std::uint16_t> button_code(std::uint16_t button) {
  if (button == 2) return {2, 0};
  return {5, static_cast<std::uint16_t>(button > 2 ? button - 2 : 0)};
}

}  // namespace

std::shared_ptr<const edit::keys::KeyEvent> key_event(const key_names::Key& key, const key_names::Modifiers& held,
                                                      bool pressed, bool repeat) {
  edit::keys::KeyEvent e;
  e.pressed = pressed;
  e.repeat = repeat;
  e.shift = held.shift != 0;
  e.command = held.cmd != 0;
  e.primary = held.cmd != 0;
  e.option = held.alt != 0;
  e.control = held.ctrl != 0;
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, key_names::key_kind::Named>) {
          e.value.kind = named_kind(k);
          e.named = true;
          e.key = key_names::name_of(key);
        } else if constexpr (std::is_same_v<T, key_names::key_kind::CommandChar>) {
          e.value.kind = edit::keys::Key::Kind::command;
          e.value.character = k.c;
          e.command = true;
          e.primary = true;
          e.key = key_names::name_of(key);
        } else if constexpr (std::is_same_v<T, key_names::key_kind::Function>) {
          e.value.kind = edit::keys::Key::Kind::function;
          e.value.number = k.n;
          e.named = true;
          e.key = key_names::name_of(key);
        } else {
          e.value.kind = edit::keys::Key::Kind::text;
          e.value.text = k.text;
          e.key = k.text;
        }
      },
      key);
  return std::make_shared<const edit::keys::KeyEvent>(std::move(e));
}

std::shared_ptr<const edit::keys::KeyEvent> pressed_key(const EvKind& kind) {
  if (const auto* k = std::get_if<ev_kind::Key>(&kind)) return key_event(k->key, k->modifiers, true, k->repeat);
  if (const auto* k = std::get_if<ev_kind::KeyWithCode>(&kind)) return key_event(k->key, k->modifiers, true, false);
  return nullptr;
}

std::string popup_failure(runtime::RuntimeCore::PopupAnswer answer, const std::optional<std::string>& id) {
  using A = runtime::RuntimeCore::PopupAnswer;
  if (answer == A::nothing_open) return "no pop-up menu is open";
  if (answer == A::unknown_item) return "the pop-up menu has no item " + id.value_or("");
  return "pop-up menu item " + id.value_or("") + " is disabled";
}

bool acts_at_pointer(const EvKind& kind) {
  return std::holds_alternative<ev_kind::ScrollDelta>(kind) || std::holds_alternative<ev_kind::Fling>(kind) ||
         std::holds_alternative<ev_kind::Wheel>(kind) || std::holds_alternative<ev_kind::Magnify>(kind) ||
         std::holds_alternative<ev_kind::Rotate>(kind) || std::holds_alternative<ev_kind::SmartMagnify>(kind);
}

bool presses(const EvKind& kind) {
  return std::holds_alternative<ev_kind::PrimaryDown>(kind) || std::holds_alternative<ev_kind::SecondaryDown>(kind) ||
         std::holds_alternative<ev_kind::OtherDown>(kind);
}

void show_keycaps(const Ev& ev, float x, float y, KeycapsLayer& caps, const edit::keys::KeyEvent* key) {
  if (key != nullptr) {
    caps.key(*key, ev.t);
  } else if (const auto* chord = std::get_if<ev_kind::Shortcut>(&ev.kind)) {
    caps.chord(chord->chord.modifiers(), chord->chord.key_name(), ev.t);
  } else if (std::holds_alternative<ev_kind::PrimaryDown>(ev.kind)) {
    caps.press(ev.t, x, y);
  } else if (const auto* physical = std::get_if<ev_kind::Physical>(&ev.kind)) {
    const auto& in = physical->input;
    const auto held = in.held();
    if (in.kind != input::physical_input::PhysicalInput::Kind::key || !in.pressed) return;
    if (!held.control && !held.option && !held.command && !held.primary && !held.shift) return;
    if (const auto made = shortcuts::parse::Shortcut::from_physical_key(in.code, held)) {
      caps.chord(made->modifiers(), made->key_name(), ev.t);
    }
  }
}

bool deliver(runtime::RuntimeCore& rt, const EvKind& kind, float x, float y, std::array<float, 2>& resize_base) {
  bool mine = true;
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, ev_kind::Physical>) {
          rt.queue_physical_input(k.input);
        } else if constexpr (std::is_same_v<T, ev_kind::Move>) {
          rt.pointer_move(true, x, y);
        } else if constexpr (std::is_same_v<T, ev_kind::PrimaryDown>) {
          rt.pointer_down(x, y);
        } else if constexpr (std::is_same_v<T, ev_kind::PrimaryUp>) {
          // A held press keeps the release; the runtime carries it out when the hold is up.
          if (!rt.hold_release(x, y)) rt.pointer_up(x, y);
        } else if constexpr (std::is_same_v<T, ev_kind::SecondaryDown>) {
          rt.secondary_press(x, y);
        } else if constexpr (std::is_same_v<T, ev_kind::SecondaryUp>) {
          rt.secondary_release(x, y);
        } else if constexpr (std::is_same_v<T, ev_kind::Key>) {
          rt.queue_key(key_event(k.key, k.modifiers, true, k.repeat), k.repeat);
        } else if constexpr (std::is_same_v<T, ev_kind::KeyWithCode>) {
          rt.queue_key(key_event(k.key, k.modifiers, true, false), false);
        } else if constexpr (std::is_same_v<T, ev_kind::Paste>) {
          // A script's content is outside input: handlers see only its sanitized form, as with a
          // paste from another app, and it goes where Control+V would send it now.
          std::optional<std::string> key = rt.paste_key();
          const std::uint8_t accepts = rt.paste_target(key ? std::optional<std::string_view>(*key) : std::nullopt);
          auto content = std::make_shared<const clipboard::content::ClipboardContent>(
              clipboard::content::ClipboardContent(k.content).untrusted());
          rt.post_action(runtime::action::Action::make<runtime::action::Kind::paste>(
              runtime::action::ClipboardPaste{std::move(content), std::move(key), accepts}));
        } else if constexpr (std::is_same_v<T, ev_kind::KeyUp>) {
          (void)rt.queue_key_up(key_event(k.key, k.modifiers, false, false));
        } else if constexpr (std::is_same_v<T, ev_kind::ScrollDelta> || std::is_same_v<T, ev_kind::Wheel>) {
          input::canvas_input::WheelEvent wheel;
          wheel.dx = k.dx;
          wheel.dy = k.dy;
          wheel.x = x;
          wheel.y = y;
          wheel.precise = true;
          if constexpr (std::is_same_v<T, ev_kind::Wheel>) {
            wheel.phase = k.phase;
            wheel.precise = k.precise;
            wheel.modifiers = {k.modifiers.shift, k.modifiers.cmd, k.modifiers.alt, k.modifiers.ctrl};
          }
          if (wheel.dx != 0 || wheel.dy != 0 || wheel.phase != 1) rt.wheel_input(wheel);
        } else if constexpr (std::is_same_v<T, ev_kind::Fling>) {
          if (k.vx == 0) {
            rt.fling_y(x, y, k.vy);
          } else {
            rt.fling_x(x, y, k.vx, k.vy);
          }
        } else if constexpr (std::is_same_v<T, ev_kind::FileDrag>) {
          const runtime::action::Point at{x, y};
          if (k.phase == 0) {
            rt.begin_file_drag(k.paths, at);
          } else if (k.phase == 1) {
            rt.drop_files(k.paths, at);
          } else {
            rt.file_drag_left();
          }
        } else if constexpr (std::is_same_v<T, ev_kind::Magnify>) {
          rt.gesture_input(0, k.delta, x, y, k.phase);
        } else if constexpr (std::is_same_v<T, ev_kind::Rotate>) {
          rt.gesture_input(1, k.degrees, x, y, k.phase);
        } else if constexpr (std::is_same_v<T, ev_kind::SmartMagnify>) {
          rt.gesture_input(2, 0, x, y, 1);
        } else if constexpr (std::is_same_v<T, ev_kind::Resize>) {
          if (k.dw == 0 && k.dh == 0) resize_base = {rt.window().width, rt.window().height};
          rt.set_size(std::max(resize_base[0] + k.dw, 1.0F), std::max(resize_base[1] + k.dh, 1.0F));
          rt.request_relayout();
        } else if constexpr (std::is_same_v<T, ev_kind::OtherDown>) {
          const auto [code, number] = button_code(k.button);
          rt.button_down(code, number, x, y);
        } else if constexpr (std::is_same_v<T, ev_kind::OtherUp>) {
          const auto [code, number] = button_code(k.button);
          rt.button_up(code, number, x, y);
        } else {
          mine = false;
        }
      },
      kind);
  return mine;
}

}  // namespace kivra::tooling::script_input
