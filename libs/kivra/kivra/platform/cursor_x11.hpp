#pragma once
// The direct cursor setter: defines a kind's X cursor on a window over our own connection, so
// that it shows at once and stays shown while the app is in the background (an X cursor belongs
// to its window). Main thread only.

#include <optional>
#include <string_view>

#include "kivra/el/cursor.hpp"
#include "kivra/platform/cursor_image.hpp"

namespace kivra::platform::x11::cursor {

// Shows `cursor` over the X window `window`: the theme's cursor of the kind (the pointing hand
// "hand2", the I-beam "xterm", "grab" and "grabbing" else "hand2" and "fleur", "fleur" for Move),
// a blank one for Hidden, the image cache's for Image (the arrow when it has none).
void set(unsigned long window, const kivra::cursor::Cursor& cursor);

// The theme's cursor of that name, made once per thread; without a name the blank 1 × 1 cursor.
std::optional<kivra::cursor::image::CursorId> load(std::optional<std::string_view> name);

}  // namespace kivra::platform::x11::cursor

namespace kivra::platform {
namespace macos = x11;
}  // namespace kivra::platform
