// Physical key actions: the run of one queued physical input through the pressed-key record, the
// focused element's physical-input handler, the modifier key events, and key routing; and what
// an unhandled fresh key does with its answer slot.

#include "kivra/edit/keys.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/keys/steps.hpp"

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

bool KeySteps::stale_repeat(RuntimeCore& rt, std::optional<std::uint8_t> code, const edit::keys::KeyEvent* event, bool repeat) {
  if (repeat) {
    if (!rt.keys_.pressed_key) return false;
    if (code && *code != pi::code::none) {
      if (rt.keys_.pressed_key->code != *code) return false;
    } else if (event == nullptr || !rt.keys_.pressed_key->key || !same_key(*rt.keys_.pressed_key->key, event->value)) {
      return false;
    }
    // A held activation key must not press what the focus moved to since.
    return rt.keys_.pressed_key->before_layer || rt.keys_.pressed_key->focused != rt.focus_.focused_path;
  }
  if (code && modifier_code(*code)) return false;
  if (event != nullptr && event->value.kind == Kind::modifier) return false;
  const bool by_code = code && activation_code(*code);
  if (by_code || (event != nullptr && activation_key(event->value))) {
    rt.keys_.pressed_key = records::Keys::PressedKey{event != nullptr ? std::optional(event->value) : std::nullopt, code.value_or(pi::code::none),
                             rt.focus_.focused_path};
  } else {
    rt.keys_.pressed_key.reset();
  }
  return false;
}

void KeySteps::forget_presses_behind(RuntimeCore& rt) {
  if (rt.keys_.pressed_key) {
    rt.keys_.pressed_key->focused.reset();
    rt.keys_.pressed_key->before_layer = true;
  }
  rt.keys_.nav_focus_key.reset();
  rt.keys_.held_key.reset();
}

bool KeySteps::deliver_physical_input(RuntimeCore& rt, const pi::PhysicalInput& input, el::tx::Tx& tx, std::optional<bool>& answer) {
  if (!rt.focus_.focused_path) return false;
  const std::optional<std::uint32_t> node = rt.find_keyed(*rt.focus_.focused_path);
  if (!node || !rt.arena_.nodes[*node].focus || !rt.arena_.nodes[*node].focus->on_physical) return false;
  const el::handler_kinds::Physical handler = rt.arena_.nodes[*node].focus->on_physical;
  el::tx::Tx turn = rt.new_tx();
  turn.repeat = input.kind == pi::PhysicalInput::Kind::key && input.repeat;
  const bool taken = (*handler)(rt.states(), input, turn);
  if (taken) {
    take_answer(answer, turn);
  } else {
    turn.key_answer = false;
  }
  action::merge(tx, std::move(turn));
  return taken;
}

bool KeySteps::run_physical_input(RuntimeCore& rt, const action::KeyInput& carried, el::tx::Tx& tx) {
  const pi::PhysicalInput& input = carried.input;
  const edit::keys::KeyEvent* event = carried.event.get();
  const bool is_key = input.kind == pi::PhysicalInput::Kind::key;
  const auto finish = [&](bool handled, std::optional<bool> answer) {
    tx.key_answer = handled ? answer.value_or(false) : false;
    return handled;
  };
  // 1. Bookkeeping.
  if (is_key && !input.pressed) {
    bool behind_layer = false;
    if (rt.keys_.pressed_key && rt.keys_.pressed_key->code == input.code) {
      behind_layer = rt.keys_.pressed_key->before_layer;
      rt.keys_.pressed_key.reset();
    }
    if (event == nullptr && !modifier_code(input.code) && rt.keys_.composing && rt.keys_.composition_keys > 0) --rt.keys_.composition_keys;
    // The press began behind the layer that opened since: its release is no element's, nor is
    // the key-up the window sends after a release that comes without its key event.
    if (behind_layer) {
      if (event == nullptr) rt.keys_.swallow_next_key_up = true;
      return finish(false, std::nullopt);
    }
  } else if (is_key) {
    if (KeySteps::stale_repeat(rt, input.code, event, input.repeat)) return finish(false, std::nullopt);
  } else if (input.kind == pi::PhysicalInput::Kind::reset) {
    rt.keys_.composing = false;
    rt.keys_.composition_keys = 0;
  }
  // 2. The focused element's physical-input handler.
  std::optional<bool> answer;
  const bool taken = KeySteps::deliver_physical_input(rt, input, tx, answer);
  // 3. The modifier key events this input makes.
  bool generated = false;
  for (const edit::keys::KeyEvent& modifier : rt.keys_.modifier_keys.apply(input, taken)) {
    el::tx::Tx turn = rt.new_tx();
    turn.physical_key = input.key_code();
    if (KeySteps::dispatch_key(rt, modifier, turn)) {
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
    el::tx::Tx turn = rt.new_tx();
    turn.physical_key = input.code;
    const bool released = KeySteps::route_key_up(rt, *event, turn);
    if (released) take_answer(answer, turn);
    action::merge(tx, std::move(turn));
    return finish(released || generated, answer);
  }
  // 7. Command-V leaves the paste to the platform and only decides where it goes. Linux has no
  // platform paste command behind it: the Edit menu's Paste reads this target when it comes.
  if (event->value.kind == Kind::command && event->value.character == U'v') {
    if (auto target = rt.paste_key()) {
      rt.keys_.paste_into = std::move(target);
      return finish(generated, answer);
    }
    const std::uint32_t root = KeySteps::focus_scope(rt).value_or(0);
    const el::handler_set::Handlers* rh = root < rt.arena_.nodes.size() && rt.arena_.nodes[root].cold ? rt.arena_.nodes[root].cold->handlers.get() : nullptr;
    if (rh != nullptr && rh->rare && rh->rare->on_paste) {
      rt.keys_.paste_into.reset();
      return finish(generated, answer);
    }
  }
  el::tx::Tx turn = rt.new_tx();
  turn.physical_key = input.key_code();
  turn.carried = carried.value;
  const bool repeat = is_key && input.repeat;
  KeySteps::note_key_down(rt, repeat);
  bool handled = rt.route_key(*event, repeat, turn);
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
