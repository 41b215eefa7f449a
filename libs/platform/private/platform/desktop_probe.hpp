#pragma once
// The two askings of the desktop session's probe, each bounded by its own wait: the compositor's
// registry and the desktop portal's interfaces. Either answers none when nothing answered in time.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_session.hpp"

namespace platform::desktop_session {

// The prefix of the portal's own interfaces, which the probe keeps (backends' and the bus's are not).
inline constexpr std::string_view kPortalPrefix = "org.freedesktop.portal.";

// The globals the compositor of `display` (a WAYLAND_DISPLAY value: a socket name or path)
// announces in its registry, after one roundtrip.
std::optional<std::vector<Global>> wayland_globals(const std::string& display, std::chrono::milliseconds wait);

// The org.freedesktop.portal.* interfaces that xdg-desktop-portal serves on the session bus, each
// with its "version" property (0 where it has none).
std::optional<std::vector<Global>> portal_interfaces(std::chrono::milliseconds wait);

}  // namespace platform::desktop_session
