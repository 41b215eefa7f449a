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

}  // namespace tavrin::suppression
