#pragma once
// The keys of the HUD's tuning file "dot-scope.json".

#include <cstdint>
#include <string_view>

namespace tavrin::kivra_hud::dot_scope {

inline constexpr std::uint8_t kUnknownField = 26;

// The field number (0 to 25) of a tuning key, matched exactly by bytes; kUnknownField for any
// other key, which the reader skips with its value.
std::uint8_t field_number(std::string_view key);

}  // namespace tavrin::kivra_hud::dot_scope
