#pragma once
// The subset of CSS box-shadow text that themes write their shadow lists in.

#include <string_view>
#include <vector>

#include "kivra_kit/kit.hpp"

namespace kivra_kit::css {

// The layers of a list: cut at each comma outside parentheses, each piece trimmed; the piece
// after the last comma is always kept.
std::vector<std::string_view> split_layers(std::string_view text);
// The visible layers of a list, their colours through the blend rule over `base`.
kit::Shadows shadows(std::string_view text, const kit::Color& base);

}  // namespace kivra_kit::css
