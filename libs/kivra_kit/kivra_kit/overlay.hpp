#pragma once
// The raised look of floating content, its scrolling body, and placement against an anchor.

#include <cstdint>
#include <string>

#include "kivra/el/el.hpp"
#include "kivra_kit/kit.hpp"

namespace kivra_kit::overlay {
// Rounded corners, the raised surface, a half-alpha line border and the medium shadow.
kivra::el::El raised(const kit::Kit& kit, kivra::el::El element, float radius);
}  // namespace kivra_kit::overlay

namespace kivra_kit::popover {
using overlay::raised;
// A full-width, shrinkable vertical scroll container keyed "scroll" holding the element.
kivra::el::El fit_scroll(kivra::el::El element);
// The element placed against the element keyed `anchor` by `placement` (side and alignment), with
// the pop-up transition, out of its container's flow; above or below, it is limited to the room
// on its side.
kivra::el::El anchored(const kit::Kit& kit, kivra::el::El element, const std::string& anchor, std::uint8_t placement,
                       float gap);
// The kit's scrolling list area around `content`.
kivra::el::El scroll_area(const kit::Kit& kit, const std::string& id, kivra::el::El content);
}  // namespace kivra_kit::popover
