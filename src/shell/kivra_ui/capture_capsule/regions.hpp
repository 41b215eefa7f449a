#pragma once
// The capture capsule's regions drawn: for each region the surface laid out, the element of its
// kind with its glyphs, texts, colours, fills and the press that carries its kind to the capsule.

#include <cstdint>
#include <string>

#include "kivra/el/el.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_ui/capture_capsule/capsule.hpp"

namespace tavrin::kivra_ui::capture_capsule::regions {

// What every region is drawn with: the theme's kit of the appearance, one device pixel in points
// and the appearance (1 dark, 0 light).
struct Paint {
  const kivra_kit::kit::Kit& kit;
  float hairline = 1;
  std::uint8_t appearance = 1;
};

// The element name every region of a kind carries ("chip:Area", …, "divider").
const char* element_name(std::uint8_t kind);

// A size × size drawing of the capsule's glyph of `kind` (area, window, screen, warning,
// clipboard, eye, pencil) in `colour`; an empty element of that size for other kinds.
kivra::el::El glyph(std::uint8_t kind, kivra::el::Color colour, float size);
// 32 × 32, radius 10, the hover and pressed fills and the pointer cursor around `content`.
kivra::el::El icon_button(const kivra_kit::kit::Kit& kit, kivra::el::El content);
kivra::el::El styled_text(std::string text, const kivra_kit::kit::Font& font, kivra::el::Color colour);

// The element of one region, at its rectangle with its key and spring; pure.
kivra::el::El region(const Paint& paint, const CapsuleScene& scene, const surface::Region& region);

}  // namespace tavrin::kivra_ui::capture_capsule::regions
