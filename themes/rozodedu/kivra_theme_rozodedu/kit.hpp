#pragma once
// The app's look: the RozoDedu theme carried in the program, its icons, and the kit every view
// of the app builds with.

#include <string_view>

#include "kivra_kit/kit.hpp"

namespace kivra_theme_rozodedu {

// The kit of an appearance in the calling thread's blend mode, built on first use and kept for
// the life of the process.
const kivra_kit::kit::Kit& kit(bool dark);

// The embedded "theme.json".
std::string_view theme_json();

}  // namespace kivra_theme_rozodedu

namespace kivra_theme_rozodedu::icons {
using kivra::text::icon::Icon;
extern const Icon CHECK_SMALL, XMARK_SMALL, OUTLINE_COPY, CHEVRON_RIGHT, MAGNIFYING_GLASS, FILL_TRIANGLE_DOWN, COPY,
    EDIT, STOP, CLOSE, TRASH, STATUS, CIRCLE_X;
}  // namespace kivra_theme_rozodedu::icons
