#pragma once
// Parts of an element that many controls of a page carry alike, shared between them: a settings
// page then makes one focus record and one visual part per look instead of one per control. A
// builder copies a shared part before it writes to it, so the sharing never shows.

#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kivra/el/el.hpp"
#include "kivra/el/focus.hpp"
#include "kivra_kit/kit.hpp"

namespace kivra_kit::shared_parts {

// Makes `e` focusable, with `ring` as its focus ring when given; `selected` also marks it the
// selected member of its focus group, as `focus_selected` does. The parts are taken by reference:
// a ring or gradient passed by value goes through the stack, and reading it back right after it
// was written there stalls each of a page's many calls.
void focusable(kivra::el::El& e);
void focusable(kivra::el::El& e, const kivra::el::focus::FocusRing& ring, bool selected = false);
// Gives `e` a focus ring without making it focusable (the ring of a part of a focusable control).
void focus_ring(kivra::el::El& e, const kivra::el::focus::FocusRing& ring);

// Gives `e` the kit's drawn form of `stack` after its own shadows and, when given, a vertical
// gradient.
void add_shadows(kivra::el::El& e, const kit::Kit& kit, std::span<const kit::ShadowLayer> stack);
void add_shadows(kivra::el::El& e, const kit::Kit& kit, std::span<const kit::ShadowLayer> stack,
                 const std::pair<kit::Color, kit::Color>& gradient);
// Builds a text child of `e`, keyed `key`, in `e`'s list where it stays, and hands it back: the
// element `e.add_text(text).key(key).font(font).color(colour)` builds, with the font moved into
// the new text part rather than copied there, and no copy-on-write check of a part just made.
kivra::el::El& text_child(kivra::el::El& e, std::string text, std::string_view key, kit::Font&& font,
                          const kit::Color& colour, std::source_location where = std::source_location::current());
// The same with the font copied (a kit's own or one a control's texts share).
kivra::el::El& text_child(kivra::el::El& e, std::string text, std::string_view key, const kit::Font& font,
                          const kit::Color& colour, std::source_location where = std::source_location::current());

// Adds one shadow as it is, after the element's own.
void box_shadow(kivra::el::El& e, const kivra::el::Shadow& shadow);

}  // namespace kivra_kit::shared_parts
