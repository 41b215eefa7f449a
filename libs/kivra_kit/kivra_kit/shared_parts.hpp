#pragma once
// Parts of an element that many controls of a page carry alike, shared between them: a settings
// page then makes one focus record and one visual part per look instead of one per control. A
// builder copies a shared part before it writes to it, so the sharing never shows.

#include <optional>
#include <span>
#include <utility>

#include "kivra/el/el.hpp"
#include "kivra/el/focus.hpp"
#include "kivra_kit/kit.hpp"

namespace kivra_kit::shared_parts {

// Makes `e` focusable, with `ring` as its focus ring when given; `selected` also marks it the
// selected member of its focus group, as `focus_selected` does.
void focusable(kivra::el::El& e, std::optional<kivra::el::focus::FocusRing> ring = std::nullopt,
               bool selected = false);
// Gives `e` a focus ring without making it focusable (the ring of a part of a focusable control).
void focus_ring(kivra::el::El& e, kivra::el::focus::FocusRing ring);

// Gives `e` the kit's drawn form of `stack` after its own shadows and, when given, a vertical
// gradient.
void add_shadows(kivra::el::El& e, const kit::Kit& kit, std::span<const kit::ShadowLayer> stack,
                 std::optional<std::pair<kit::Color, kit::Color>> gradient = std::nullopt);
// Adds one shadow as it is, after the element's own.
void box_shadow(kivra::el::El& e, const kivra::el::Shadow& shadow);

}  // namespace kivra_kit::shared_parts
