#pragma once
// Hidden variation axes follow the weight: a variable font's named instances set its hidden axes
// together with 'wght', and a requested weight gets the hidden values interpolated between them.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kivra/text/engine/engine.hpp"

namespace kivra::text::hidden_axes {

struct Axis {
  std::uint32_t tag = 0;
  float default_value = 0;
  bool hidden = false;
};
// What 'fvar' says: the axes in order, and each named instance's coordinates in axis order.
struct FontAxes {
  std::vector<Axis> axes;
  std::vector<std::vector<float>> instances;
};

// None when the table is malformed.
std::optional<FontAxes> parse_fvar(std::span<const std::uint8_t> table);
// Settings for the hidden axes at weight `weight`; axes left at their defaults are not listed.
std::vector<engine::Variation> hidden_axes(const FontAxes& font, float weight);

}  // namespace kivra::text::hidden_axes
