#pragma once
// Which kinds of dictation shortcut work on this desktop, and why not: on Wayland Tavrin hears a
// shortcut only through what the desktop gives (its shortcuts portal, which tells each press and
// release, or a desktop shortcut that runs a command on the press alone), so push-to-talk, a
// shortcut of modifiers alone, a double tap and a mouse button each work or not by that road.
// English reasons; the window translates them where it shows them.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "desktop/capabilities.hpp"

namespace tavrin::desktop {

enum class ShortcutKind : std::uint8_t { hold, toggle, modifier_only, double_tap, mouse_button };

struct ShortcutKindState {
  ShortcutKind kind = ShortcutKind::hold;
  CapabilityState state = CapabilityState::unavailable;
  std::string_view reason;
  friend bool operator==(const ShortcutKindState&, const ShortcutKindState&) = default;
};

// The road the desktop gives Tavrin's shortcuts.
struct ShortcutRoad {
  bool wayland = false;  // a Wayland session: Tavrin's own keyboard tap does not see every window
  bool portal = false;   // the desktop offers the GlobalShortcuts portal
  // Once the portal answered the bind: whether it granted the dictation shortcut keys.
  std::optional<bool> dictation_granted;
  bool gnome_keybindings = false;  // GNOME without the portal, whose custom shortcuts run commands
  bool gnome_toggle_added = false; // Tavrin's desktop shortcut is in GNOME's settings
};

// Each kind's state, in the order of `ShortcutKind`; none outside a Wayland session, where every
// kind works and the page says nothing of it.
std::vector<ShortcutKindState> shortcut_kinds(const ShortcutRoad& road);

// "hold", "toggle", "modifier-only", "double-tap", "mouse-button": the rows' keys.
std::string_view shortcut_kind_word(ShortcutKind kind);
// The English titles the window shows: "Push-to-talk" ….
std::string_view shortcut_kind_title(ShortcutKind kind);

}  // namespace tavrin::desktop
