#pragma once
// What each of the app's desktop facilities does in the session it runs in: the global
// shortcuts, the paste into the focused window, the clipboard, screen capture and the overlays
// above other windows. Each works, works once the user allows it, or is not on this desktop,
// with the reason in the user's words (English; the window translates it where it shows it).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_session.hpp"

namespace tavrin::desktop {

enum class CapabilityName : std::uint8_t { shortcuts, paste, clipboard, capture, overlays };
enum class CapabilityState : std::uint8_t { works, needs_consent, unavailable };

struct Capability {
  CapabilityName name = CapabilityName::shortcuts;
  CapabilityState state = CapabilityState::unavailable;
  std::string reason;
  friend bool operator==(const Capability&, const Capability&) = default;
};

// The five capabilities, in the order of `CapabilityName`, from what the probe found.
std::vector<Capability> capabilities_of(const platform::desktop_session::Probe& probe);

// "shortcuts", "paste", "clipboard", "capture", "overlays".
std::string_view capability_word(CapabilityName name);
// "works", "needs-consent", "unavailable".
std::string_view state_word(CapabilityState state);
// The English titles the window shows: "Shortcuts" …, "Works" ….
std::string_view capability_title(CapabilityName name);
std::string_view state_title(CapabilityState state);

// The desktop portal offers global shortcuts (org.freedesktop.portal.GlobalShortcuts).
bool shortcuts_portal_offered(const platform::desktop_session::Probe& probe);
// The compositor offers the paste a road of its own that reaches every window, native or
// XWayland: the data-control clipboard and the virtual keyboard (the wlroots ones, sway).
bool wayland_paste_road_offered(const platform::desktop_session::Probe& probe);
// The desktop portal casts the screen (org.freedesktop.portal.ScreenCast): on Wayland, captures
// and screenshots read the screen through it.
bool screencast_portal_offered(const platform::desktop_session::Probe& probe);
// Tavrin's own keyboard tap sees every window's keys: an X11 session, not XWayland.
bool own_shortcuts_work(const platform::desktop_session::Probe& probe);

// The road the app's own copies take to the desktop's clipboard: the compositor's data-control
// protocol in a Wayland session that offers it (sway, KWin), which every window reads, native or
// XWayland; else the X clipboard where an X server runs (XWayland included); else none.
enum class ClipboardRoad : std::uint8_t { data_control, x_selection, none };
ClipboardRoad clipboard_road(const platform::desktop_session::Probe& probe);

// This process's desktop session, probed once on first use (each part of the probe waits a
// bounded time). Process-wide by design: the session does not change under a running app.
const platform::desktop_session::Probe& session_probe();
// Logs the probe's one line; the run modes call it as they start.
void log_desktop_session();

}  // namespace tavrin::desktop
