#pragma once
// The path data of icons: the subset of SVG path syntax the kit's icons use, into a path with
// y pointing down as the icon is written. Parsing stops at the first fault and keeps what it has.

#include <optional>
#include <string_view>

#include "kivra/text/smoothing.hpp"

namespace kivra::text::svg_path {

// Reads a number at the scanner's position and moves past it; none (and the scanner unmoved) when
// none starts there.
std::optional<float> parse_number(std::string_view& scanner);
macos::smoothing::Path parse(std::string_view data);

}  // namespace kivra::text::svg_path
