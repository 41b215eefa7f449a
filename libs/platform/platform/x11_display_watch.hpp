#pragma once
// Display reconfiguration on X11: RandR's screen-change notices (a monitor added, removed,
// resized or rotated) reported to a callback from a thread of the watch's own.

#include <functional>
#include <memory>

#include "base/report.hpp"

namespace platform::x11 {

// A running watch; destroying it stops the thread and closes its connection.
class DisplayWatch {
 public:
  virtual ~DisplayWatch() = default;
};

// Calls `changed` on the watch's thread after each RRScreenChangeNotify of the root window. The
// callback must not block: the watch reads no further notices meanwhile.
base::Result<std::unique_ptr<DisplayWatch>> watch_display_changes(std::function<void()> changed);

}  // namespace platform::x11
