#pragma once
// What kind of desktop session Tavrin runs in. The environment names the session (X11 or
// Wayland) and the desktop; a probe asks the compositor which protocols it offers and the desktop
// portal which interfaces it serves, so that each facility can say whether it works here.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop_session {

enum class Kind { x11, wayland, none };
// The compositor families whose facilities differ: mutter, KWin, the wlroots compositors (sway
// and others), and any other.
enum class Family { gnome, kde, wlroots, other };

struct Session {
  Kind kind = Kind::none;
  Family family = Family::other;
  std::string desktop;     // XDG_CURRENT_DESKTOP as given, empty when unset
  std::string wayland;     // WAYLAND_DISPLAY, empty outside a Wayland session
  bool x_display = false;  // DISPLAY is set: in a Wayland session, XWayland serves X clients
  bool operator==(const Session&) const = default;
};

// Reads WAYLAND_DISPLAY, XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP and DISPLAY through `get`. A named
// Wayland display wins over XDG_SESSION_TYPE: a compositor started from a console sets no session
// variables, and there an X client still sees only XWayland's windows.
Session from_environment(const std::function<const char*(const char*)>& get);
// The same, from this process's environment.
Session current();

std::string_view kind_name(Kind kind);      // "x11", "wayland", "none"
std::string_view family_name(Family family);  // "gnome", "kde", "wlroots", "other"

struct Global {
  std::string interface;
  std::uint32_t version = 0;
  bool operator==(const Global&) const = default;
};

// What the compositor and the portal answered. A part that did not answer within its bounded wait
// stays empty: it is then treated as not offered.
struct Probe {
  Session session;
  std::vector<Global> wayland_globals;    // the compositor's registry, empty outside Wayland
  std::vector<Global> portal_interfaces;  // org.freedesktop.portal.* with their "version" property
  bool portal_answered = false;           // xdg-desktop-portal answered on the session bus
  bool has_global(std::string_view interface) const;
  std::optional<std::uint32_t> portal_version(std::string_view interface) const;
};

// The family the compositor's globals show, for a session whose environment named none.
Family family_from_globals(const std::vector<Global>& globals);

// Connects to the compositor (Wayland sessions only) and to the session bus, each with a bounded
// wait, and refines the family from what the compositor offers.
Probe probe(const Session& session);

// One line for the log: the session, the family, the globals that matter and the portal's
// interfaces with their versions.
std::string describe(const Probe& probe);

}  // namespace platform::desktop_session
