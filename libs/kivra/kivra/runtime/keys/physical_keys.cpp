// Physical key actions: the run of one queued physical input through the pressed-key record, the
// focused element's physical-input handler, the modifier key events, and key routing; and what
// an unhandled fresh key does with its answer slot.

#include "kivra/edit/keys.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

namespace {

namespace pi = input::physical_input;
using Kind = edit::keys::Key::Kind;

bool modifier_code(std::uint8_t code) {
  return code == pi::code::caps_lock || code == pi::code::fn || modifier_keys::modifier_of(code).has_value();
}

bool activation_code(std::uint8_t code) {
  return code == pi::code::enter || code == pi::code::space || code == pi::code::numpad_enter || code == pi::code::escape;
}

bool activation_key(const edit::keys::Key& key) {
  return key.kind == Kind::enter || key.kind == Kind::escape || (key.kind == Kind::text && key.text == " ");
}

// The same key: the same kind, and the same text, character or number where the kind has one.
bool same_key(const edit::keys::Key& a, const edit::keys::Key& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::text: return a.text == b.text;
    case Kind::command: return a.character == b.character;
    case Kind::function: return a.number == b.number;
    default: return true;
  }
}

// A handled key's answer: false stays false, anything else takes the transaction's.
void take_answer(std::optional<bool>& answer, const el::tx::Tx& tx) {
  if (answer != std::optional<bool>(false)) answer = tx.key_answer;
}

}  // namespace

bool RuntimeCore::stale_repeat(std::optional<std::uint8_t> code, const edit::keys::KeyEvent* event, bool repeat) {
  if (repeat) {
    if (!keys_.pressed_key) return false;
    if (code && *code != pi::code::none) {
      if (keys_.pressed_key->code != *code) return false;
    } else if (event == nullptr || !keys_.pressed_key->key || !same_key(*keys_.pressed_key->key, event->value)) {
      return false;
    }
    // A held activation key must not press what the focus moved to since.
    return keys_.pressed_key->focused != focus_.focused_path;
  }
  if (code && modifier_code(*code)) return false;
  if (event != nullptr && event->value.kind == Kind::modifier) return false;
  const bool by_code = code && activation_code(*code);
  if (by_code || (event != nullptr && activation_key(event->value))) {
    keys_.pressed_key = PressedKey{event != nullptr ? std::optional(event->value) : std::nullopt, code.value_or(pi::code::none),
                             focus_.focused_path};
  } else {
    keys_.pressed_key.reset();
  }
  return false;
}

bool RuntimeCore::deliver_physical_input(const pi::PhysicalInput& input, el::tx::Tx& tx, std::optional<bool>& answer) {
  if (!focus_.focused_path) return false;
  const std::optional<std::uint32_t> node = find_keyed(*focus_.focused_path);
  if (!node || !arena_.nodes[*node].focus || !arena_.nodes[*node].focus->on_physical) return false;
  const el::handler_kinds::Physical handler = arena_.nodes[*node].focus->on_physical;
  el::tx::Tx turn = new_tx();
  turn.repeat = input.kind == pi::PhysicalInput::Kind::key && input.repeat;
  const bool taken = (*handler)(states(), input, turn);
  if (taken) {
    take_answer(answer, turn);
  } else {
    turn.key_answer = false;
  }
  action::merge(tx, std::move(turn));
  return taken;
}

bool RuntimeCore::run_physical_input(const action::KeyInput& carried, el::tx::Tx& tx) {
  const pi::PhysicalInput& input = carried.input;
  const edit::keys::KeyEvent* event = carried.event.get();
  const bool is_key = input.kind == pi::PhysicalInput::Kind::key;
  const auto finish = [&](bool handled, std::optional<bool> answer) {
    tx.key_answer = handled ? answer.value_or(false) : false;
    return handled;
  };
  // 1. Bookkeeping.
  if (is_key && !input.pressed) {
    if (keys_.pressed_key && keys_.pressed_key->code == input.code) keys_.pressed_key.reset();
    if (event == nullptr && !modifier_code(input.code) && keys_.composing && keys_.composition_keys > 0) --keys_.composition_keys;
  } else if (is_key) {
    if (stale_repeat(input.code, event, input.repeat)) return finish(false, std::nullopt);
  } else if (input.kind == pi::PhysicalInput::Kind::reset) {
    keys_.composing = false;
    keys_.composition_keys = 0;
  }
  // 2. The focused element's physical-input handler.
  std::optional<bool> answer;
  const bool taken = deliver_physical_input(input, tx, answer);
  // 3. The modifier key events this input makes.
  bool generated = false;
  for (const edit::keys::KeyEvent& modifier : keys_.modifier_keys.apply(input, taken)) {
    el::tx::Tx turn = new_tx();
    turn.physical_key = input.key_code();
    if (dispatch_key(modifier, turn)) {
      generated = true;
      take_answer(answer, turn);
    }
    action::merge(tx, std::move(turn));
  }
  // 4 and 5.
  if (taken) return finish(true, answer);
  // A modifier key's own event went through the tracker's events above.
  if (event == nullptr || event->value.kind == Kind::modifier) return finish(generated, answer);
  // 6. A release with its key event.
  if (is_key && !input.pressed) {
    el::tx::Tx turn = new_tx();
    turn.physical_key = input.code;
    const bool released = route_key_up(*event, turn);
    if (released) take_answer(answer, turn);
    action::merge(tx, std::move(turn));
    return finish(released || generated, answer);
  }
  // 7. Command-V leaves the paste to the platform and only decides where it goes. Linux has no
  // platform paste command behind it: the Edit menu's Paste reads this target when it comes.
  if (event->value.kind == Kind::command && event->value.character == U'v') {
    if (auto target = paste_key()) {
      keys_.paste_into = std::move(target);
      return finish(generated, answer);
    }
    const std::uint32_t root = focus_scope().value_or(0);
    const el::handler_set::Handlers* rh = root < arena_.nodes.size() && arena_.nodes[root].cold ? arena_.nodes[root].cold->handlers.get() : nullptr;
    if (rh != nullptr && rh->rare && rh->rare->on_paste) {
      keys_.paste_into.reset();
      return finish(generated, answer);
    }
  }
  el::tx::Tx turn = new_tx();
  turn.physical_key = input.key_code();
  turn.carried = carried.value;
  const bool repeat = is_key && input.repeat;
  note_key_down(repeat);
  bool handled = route_key_in_playground(*event, repeat, turn);
  if (!handled && !repeat && carried.answer) {
    switch (carried.answer->kind) {
      case action::KeyAnswer::Kind::close_window:
        turn.close_window();
        break;
      case action::KeyAnswer::Kind::nothing:
        break;
      case action::KeyAnswer::Kind::callback:
        if (carried.answer->callback && *carried.answer->callback) (*carried.answer->callback)();
        break;
    }
    handled = true;
  }
  if (handled) take_answer(answer, turn);
  action::merge(tx, std::move(turn));
  return finish(handled || generated, answer);
}

}  // namespace kivra::runtime
