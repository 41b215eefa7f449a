#include "kivra_hud/dot_scope.hpp"

#include <array>

namespace tavrin::kivra_hud::dot_scope {

namespace {

constexpr std::array<std::string_view, kUnknownField> kFields{
    "columns",      "rows",       "spacing",  "width",      "processing_width", "height",    "braid_speed",
    "helix_cycles", "gain",       "response", "release",    "history_speed",    "phosphor",  "glow",
    "saturation",   "shimmer_pass", "shimmer", "transition", "bounce",           "auto_level", "auto_release",
    "noise_floor",  "processing", "placement", "pretend_notch", "island_spread"};

}  // namespace

std::uint8_t field_number(std::string_view key) {
  for (std::uint8_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i] == key) return i;
  }
  return kUnknownField;
}

}  // namespace tavrin::kivra_hud::dot_scope
