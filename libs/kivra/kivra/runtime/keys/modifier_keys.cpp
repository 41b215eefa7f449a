#include "kivra/runtime/keys/modifier_keys.hpp"

#include <optional>

namespace kivra::runtime::modifier_keys {

namespace {

using edit::keys::Key;
using input::physical_input::PhysicalInput;
namespace code = input::physical_input::code;

constexpr std::uint16_t bit(unsigned key) { return static_cast<std::uint16_t>(1U << key); }

// The held keys of each group, as masks over the held set.
constexpr std::uint16_t shift_keys = bit(0) | bit(1);
constexpr std::uint16_t control_keys = bit(2) | bit(3);
constexpr std::uint16_t alt_keys = bit(4) | bit(5);
constexpr std::uint16_t super_keys = bit(6) | bit(7);

// The new held set after the input, and the state it reports.
struct Change {
  std::uint16_t held = 0;
  input::physical_input::Flags flags;
};

std::optional<Change> change_of(const ModifierKeys& m, const PhysicalInput& input) {
  if (!m.enabled) return std::nullopt;
  Change c{m.held, input.held()};
  switch (input.kind) {
    case PhysicalInput::Kind::key: {
      const auto key = modifier_of(input.code);
      if (!key || input.repeat) return c;
      const std::uint16_t b = bit(static_cast<unsigned>(*key));
      c.held = input.pressed ? static_cast<std::uint16_t>(c.held | b) : static_cast<std::uint16_t>(c.held & ~b);
      return c;
    }
    case PhysicalInput::Kind::modifiers: {
      const auto& f = input.flags;
      const auto drop = [&](bool was, bool now, std::uint16_t keys) {
        if (was && !now) c.held = static_cast<std::uint16_t>(c.held & ~keys);
      };
      drop(m.shift, f.shift, shift_keys);
      drop(m.ctrl, f.control, control_keys);
      drop(m.alt, f.option, alt_keys);
      drop(m.super || m.primary, f.command || f.primary, super_keys);
      return c;
    }
    case PhysicalInput::Kind::reset:
      c.held = 0;
      return c;
  }
  return c;
}

}  // namespace

std::optional<Key::Modifier> modifier_of(std::uint8_t physical) {
  switch (physical) {
    case code::shift_left: return Key::Modifier::shift_left;
    case code::shift_right: return Key::Modifier::shift_right;
    case code::super_left: return Key::Modifier::control_left;
    case code::super_right: return Key::Modifier::control_right;
    case code::alt_left: return Key::Modifier::alt_left;
    case code::alt_right: return Key::Modifier::alt_right;
    case code::control_left: return Key::Modifier::super_left;
    case code::control_right: return Key::Modifier::super_right;
    case code::fn: return Key::Modifier::fn;
    default: return std::nullopt;
  }
}

bool ModifierKeys::pending(const PhysicalInput& input) const {
  const auto c = change_of(*this, input);
  return c && c->held != held;
}

std::vector<edit::keys::KeyEvent> ModifierKeys::apply(const PhysicalInput& input, bool quiet) {
  std::vector<edit::keys::KeyEvent> events;
  const auto c = change_of(*this, input);
  if (!c) return events;
  if (input.kind != PhysicalInput::Kind::key) {
    shift = c->flags.shift;
    super = c->flags.command;
    alt = c->flags.option;
    ctrl = c->flags.control;
    primary = c->flags.primary;
  }
  if (quiet) {
    held = static_cast<std::uint16_t>(held & c->held);
    return events;
  }
  for (unsigned key = 0; key <= 8; ++key) {
    const std::uint16_t b = bit(key);
    if ((held & b) == (c->held & b)) continue;
    held = static_cast<std::uint16_t>(held ^ b);
    edit::keys::KeyEvent e;
    e.value.kind = Key::Kind::modifier;
    e.value.modifier = static_cast<Key::Modifier>(key);
    e.value.pressed = (held & b) != 0;
    e.pressed = e.value.pressed;
    e.shift = c->flags.shift;
    e.command = c->flags.command;
    e.option = c->flags.option;
    e.control = c->flags.control;
    e.primary = c->flags.primary;
    // The key's own group follows the held set, so the second of two keys keeps its flag up.
    if ((shift_keys & b) != 0) e.shift = (held & shift_keys) != 0;
    if ((control_keys & b) != 0) e.control = (held & control_keys) != 0;
    if ((alt_keys & b) != 0) e.option = (held & alt_keys) != 0;
    if ((super_keys & b) != 0) e.command = e.primary = (held & super_keys) != 0;
    events.push_back(std::move(e));
  }
  return events;
}

}  // namespace kivra::runtime::modifier_keys
