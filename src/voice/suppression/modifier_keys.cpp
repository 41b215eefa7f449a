#include "suppression/modifier_keys.hpp"

#include "suppression/event.hpp"

namespace tavrin::suppression {

std::optional<std::uint64_t> modifier_bits(std::uint16_t code) {
  switch (code) {
    case 54: return flag::right_command | flag::command;
    case 55: return flag::left_command | flag::command;
    case 56: return flag::left_shift | flag::shift;
    case 58: return flag::left_option | flag::option;
    case 59: return flag::left_control | flag::control;
    case 60: return flag::right_shift | flag::shift;
    case 61: return flag::right_option | flag::option;
    case 62: return flag::right_control | flag::control;
    default: return std::nullopt;  // Caps Lock is a lock, not a held modifier; X11 has no fn key
  }
}

std::uint64_t flags_of_keys(std::span<const std::uint16_t> codes_down) {
  std::uint64_t flags = 0;
  for (auto code : codes_down) flags |= modifier_bits(code).value_or(0);
  return flags;
}

std::uint64_t flags_at_event(std::uint64_t keyboard_flags, std::optional<std::uint16_t> key, bool down) {
  constexpr std::uint64_t sideless = flag::shift | flag::control | flag::option | flag::command;
  std::uint64_t flags = keyboard_flags & sideless;
  if (const auto bits = key ? modifier_bits(*key) : std::nullopt) {
    const std::uint64_t own = *bits & sideless;
    flags = down ? flags | own : flags & ~own;
  }
  return flags;
}

}  // namespace tavrin::suppression
