#pragma once
// Inhibitor locks of systemd-logind over the system bus (DBUS_SYSTEM_BUS_ADDRESS when set). A lock
// holds for as long as its file descriptor stays open.

#include <string>

#include "base/report.hpp"

namespace platform::logind {

// Takes a lock: `what` is "idle", "sleep" or another logind lock kind; `mode` "block" or "delay".
base::Result<int> inhibit(const std::string& what, const std::string& who, const std::string& why, const std::string& mode);
// Gives the lock back.
void release(int lock);

}  // namespace platform::logind
