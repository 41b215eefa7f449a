#pragma once
// Text on the Wayland clipboard, for a Wayland session where the X clipboard does not reach the
// focused native window: XWayland hands an X client's clipboard to Wayland only while an XWayland
// window is focused (sway 1.7), so a text left for the user to paste goes to Wayland's own.

#include <string_view>

#include "base/report.hpp"

namespace platform::wayland_clipboard {

// Offers `text` as plain UTF-8 on the compositor's clipboard through wl-copy (wl-clipboard), which
// goes on serving it from a process of its own until another client takes the clipboard. Waits at
// most two seconds; fails with "could not offer the text on the Wayland clipboard" and why.
base::Result<void> offer_text(std::string_view text);

}  // namespace platform::wayland_clipboard
