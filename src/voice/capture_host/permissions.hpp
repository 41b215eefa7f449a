#pragma once
// Restarting the app for a capture permission: a relaunch is scheduled for after this process
// ends, and the app is asked to quit. The app shell gives both steps.

#include <functional>

namespace tavrin::capture_host::permissions {

struct Restart {
  std::function<bool()> schedule;  // whether a relaunch will follow this process
  std::function<void()> quit;      // none while the app has no handle
};

// Called when the user asks the capture capsule to restart for a permission, with the shell's
// two steps. Without a scheduled relaunch the app keeps running and logs "could not restart Tavrin
// for a capture permission".
void restart_for_permission(const Restart& restart);

}  // namespace tavrin::capture_host::permissions
