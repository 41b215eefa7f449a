#pragma once
// A message for the user through the desktop's notification server (org.freedesktop.Notifications
// on the session bus), for when the app has no window on screen to say it in.

#include <cstdint>
#include <string>

#include "base/report.hpp"

namespace platform::notifications {

// Shows `summary` with `body` under the application name `app`; the server's id for it. Waits
// at most a second for the server; fails when there is no session bus or no server on it.
base::Result<std::uint32_t> notify(const std::string& app, const std::string& summary, const std::string& body);

}  // namespace platform::notifications
