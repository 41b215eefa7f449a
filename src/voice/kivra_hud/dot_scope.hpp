#pragma once
// The keys of the HUD's tuning file "dot-scope.json" and the words of its two choices.

#include <cstdint>
#include <string_view>

#include "base/json_fwd.hpp"

namespace tavrin::kivra_hud::dot_scope {

inline constexpr std::uint8_t kUnknownField = 26;

// The field number (0 to 25) of a tuning key, matched exactly by bytes; kUnknownField for any
// other key, which the reader skips with its value.
std::uint8_t field_number(std::string_view key);

// The look of the dot scope while a dictation is processed (`processing`).
enum class ProcessingStyle : std::uint8_t { sweep, flow, pulse };
constexpr auto json_words(base::json::For<ProcessingStyle>) {
  return base::json::words<ProcessingStyle>("ProcessingStyle", "sweep", "flow", "pulse");
}

// Where the HUD sits (`placement`): below the menu bar, in it, or coming out of the notch.
enum class Placement : std::uint8_t { below, menu_bar, notch };
constexpr auto json_words(base::json::For<Placement>) {
  return base::json::words<Placement>("Placement", "below", "menu-bar", "notch");
}

}  // namespace tavrin::kivra_hud::dot_scope
