#pragma once
// The size texts, colours and play button the capsules, the meeting pages and the status item
// share.

#include <array>
#include <cstdint>
#include <string>

#include "kivra/el/el.hpp"
#include "kivra/render/color.hpp"
#include "kivra_kit/actions.hpp"

namespace tavrin::kivra_ui::capture_capsule {

// "{} MB" with the whole megabytes (decimal, rounded down).
std::string megabytes_label(std::uint64_t bytes);
// Megabytes below 999.5 MB, then "{} GB" and from 999.5 GB "{} TB", with one decimal in the
// interface language's form.
std::string size_label(std::uint64_t bytes);
// "Low disk space: {} left. Recording stops at 500 MB." with the size label of `free_bytes`.
std::string low_disk_notice(std::uint64_t free_bytes);

// The twelve colours of the light or dark appearance: the page, the warm accent's text, its
// tint, the warm accent at full strength (3, 4) and at fixed translucencies (5 to 7), its deep
// text, and a green accent (9 to 11).
std::array<kivra::color::Color, 12> palette(bool dark);

// The icon button keyed "play": "Stop" with a square while playing, else "Play" with a
// right-pointing triangle; the pointer becomes a pointing hand over it.
kivra::el::El play_button(const kivra_kit::kit::Kit& kit, kivra_kit::actions::Handlers on_press, bool playing);

}  // namespace tavrin::kivra_ui::capture_capsule
