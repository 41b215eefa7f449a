#pragma once
// Whether an X display is in reach, for callers that only need to know, and what happens when
// the display goes away under a running app.

#include <functional>

namespace platform::x11 {

// True when the display that DISPLAY names accepts a connection; the connection is closed again.
bool display_reachable();

// True when the display answers and offers XTest, through which synthetic keys are posted.
bool event_posting_available();

// Installs, once for the process, Xlib's handler for a broken display connection (the X server
// went away, the session ended). Xlib's own handler calls exit(1) from whatever thread met the
// break; this one runs `lost` once, on the first such thread, and every thread that meets a break
// then waits for the process to end, which `lost` is expected to bring about. A later call
// replaces `lost`.
void on_display_lost(std::function<void()> lost);

}  // namespace platform::x11
