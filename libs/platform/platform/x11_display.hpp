#pragma once
// Whether an X display is in reach, the few facts of it that callers above need, and what
// happens when the display goes away under a running app.

#include <functional>
#include <optional>
#include <string_view>

namespace platform::x11 {

// True when the display that DISPLAY names accepts a connection; the connection is closed again.
bool display_reachable();

// True when the display accepts a connection and a pixel of its root window can be read: what a
// screen capture needs. X has no consent prompt, so this is the whole of being allowed to record.
bool root_window_readable();

// True when the display answers and offers XTest, through which synthetic keys are posted.
bool event_posting_available();

// Takes the display that DISPLAY names as the process's session, holding a connection to it for
// good: once that server has gone, no connection to a display is opened again (another server
// may take the freed display number, but it is not this session), and the one that would have
// been reports the loss as a broken connection does (on_display_lost). False when the display
// cannot be reached; a later call while one is held does nothing.
bool hold_display_session();

// Installs, once for the process, Xlib's handler for a broken display connection (the X server
// went away, the session ended). Xlib's own handler calls exit(1) from whatever thread met the
// break; this one runs `lost` once, on the first such thread, and every thread that meets a break
// then waits for the process to end, which `lost` is expected to bring about. A connection that a
// held session refuses (hold_display_session) runs `lost` too, on the thread that asked for it,
// which goes on. `lost` runs at most once for the process; a later call replaces it.
void on_display_lost(std::function<void()> lost);

// The "Xft.dpi" value of the display's X resources, when it is set to a positive number.
std::optional<double> xft_dpi();

// The number from an X resource text ("Xft.dpi:\t144\n..."), when it holds a positive one.
std::optional<double> xft_dpi_from(std::string_view resources);

}  // namespace platform::x11
