#pragma once
// Whether an X display is in reach, for callers that only need to know.

namespace platform::x11 {

// True when the display that DISPLAY names accepts a connection; the connection is closed again.
bool display_reachable();

}  // namespace platform::x11
