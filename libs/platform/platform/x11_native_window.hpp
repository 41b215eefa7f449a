#pragma once
// What the UI framework's windows need of X11 beyond their window library: the depth of a
// window's visual and its taskbar entry. The display is the window's own Xlib connection.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_state.hpp"

namespace platform::x11 {

// The depth of the window's visual: 32 for a window with alpha; 24 when it cannot be read.
int window_depth(void* display, unsigned long window);

// Adds or removes _NET_WM_STATE_SKIP_TASKBAR: on the property, which a window manager reads when
// the window maps and which is all there is without one, and for a mapped window also as the
// request a running window manager acts on.
void set_skip_taskbar(void* display, unsigned long window, bool skip, bool mapped);
// Adds or removes one _NET_WM_STATE atom (by name) the same way.
void set_wm_state(void* display, unsigned long window, const char* name, bool on, bool mapped);

// NorthWest bit gravity: stale contents stay at the top-left while the window resizes.
void set_top_left_gravity(void* display, unsigned long window);

// The colour (0xRRGGBB, sRGB) the server fills the window with where it has no picture: when it
// maps, grows or is exposed, before the app's next frame. Opaque; false for a visual without colour
// masks (TrueColor or DirectColor).
bool set_background_rgb(void* display, unsigned long window, std::uint32_t rgb);

// The process's shown windows that our own captures leave out (`set_capture_excluded`, in
// platform/process_state.hpp). X11 cannot hide a window from other programs' captures: they still
// see them.
std::vector<unsigned long> capture_excluded();

// The refresh period of the output that shows most of the window, from XRandR's current mode
// (dot clock over the mode's total size, doubled for interlaced and halved for double-scan
// modes); none without the extension, an output under the window, or a rate (Xvfb's modes have
// none).
std::optional<std::chrono::nanoseconds> refresh_period(void* display, unsigned long window);

// Whether that output is the built-in display: a RandR output named eDP, LVDS or DSI.
bool builtin_output(void* display, unsigned long window);

// Lets pointer events pass through the window: its input region becomes empty (XShape). The
// error text when the server has no SHAPE extension.
std::optional<std::string> set_click_through(void* display, unsigned long window);

// The window's input region (XShape): pointer events inside it reach the window, the others the
// window below. None gives the whole window; an empty list lets every event through. The error
// text when the server has no SHAPE extension.
struct InputRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const InputRect&, const InputRect&) = default;
};
std::optional<std::string> set_input_region(void* display, unsigned long window,
                                            const std::optional<std::vector<InputRect>>& rects);
// The window's bounding region (XShape): the window exists only inside it, so a rounded window
// shows what is below at its corners even without a compositing manager. None gives back the
// whole rectangle.
std::optional<std::string> set_bounding_region(void* display, unsigned long window,
                                               const std::optional<std::vector<InputRect>>& rects);

}  // namespace platform::x11

namespace platform::x11 {

// The id of a 32-bit TrueColor visual of the default screen (ARGB), on a short connection of its
// own; none without a display or such a visual.
std::optional<unsigned long> argb_visual_id();

// Whether a compositing manager owns _NET_WM_CM_S<screen> of the default screen.
bool compositing_manager_running();

}  // namespace platform::x11
