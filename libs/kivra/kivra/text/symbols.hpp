#pragma once
// Kivra's own icons: the kit's controls draw them, and a text that names one (a pop-up menu
// item's symbol) finds it by that name.

#include <string_view>

#include "kivra/text/icon.hpp"

namespace kivra::text::symbols {

using icon::Icon;
extern const Icon CHECK, CHECK_SMALL, CHEVRON_DOWN, CHEVRON_UP, CARET_RIGHT, TRIANGLE_DOWN, TRIANGLE_RIGHT, CLOSE, COPY,
    SEARCH, LOCK, EYE, EYE_OFF, CIRCLE_X, DASH;

// The icon of that name: the constant's name in lower case with dashes ("copy", "chevron-down");
// null for a name Kivra has no icon of.
const Icon* named(std::string_view name);

}  // namespace kivra::text::symbols
