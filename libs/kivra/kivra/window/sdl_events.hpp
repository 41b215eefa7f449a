#pragma once
// The window library's side of the event loop: the backend's choice, the display check, the loop's
// events and the wake proxy, on SDL over X11 or Wayland. The SDL headers stay in this layer's
// sources.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "kivra/window/event_source.hpp"

namespace kivra::window {

// The window system SDL draws Kivra's windows on. X11 wherever an X display is named, XWayland's
// in a Wayland session too: the overlays, the clipboard, drops and the wheel's fine steps are
// X11's, and SDL runs one backend a process. The compositor's own protocol serves a Wayland
// session without an X display. KIVRA_WINDOW_BACKEND ("x11" or "wayland") chooses either where
// its display is named.
enum class Backend : std::uint8_t { x11, wayland };
struct BackendChoice {
  Backend backend = Backend::x11;
  // Why a KIVRA_WINDOW_BACKEND that was given is not followed; empty when it is, or none was given.
  std::string ignored;
};
// `x_display`: the session names an X display; `wayland_display`: it names a compositor's.
BackendChoice choose_backend(bool x_display, bool wayland_display, const char* chosen);
// This process's choice, made once from its environment.
Backend backend();

// Whether the chosen backend's display is there: DISPLAY names an X display that accepts a
// connection, or the compositor's socket exists.
bool display_session();

enum class SdlFailure : std::uint8_t { no_display, build_failed };
struct SdlError {
  SdlFailure kind = SdlFailure::build_failed;
  std::string message;
};

class SdlEvents : public window::EventSource {
 public:
  // Sends wake events into this loop from any thread; once the loop is gone they are dropped.
  virtual window::WakeProxy proxy() = 0;
};

// Whether a library that uses the session bus finds one without launching it: an address in
// DBUS_SESSION_BUS_ADDRESS, or the user's bus socket "bus" in XDG_RUNTIME_DIR (`bus_socket_exists`
// asks for that path). Without either, libdbus "autolaunches" a bus through the X display.
bool session_bus_known(const char* address, const char* runtime_dir, bool (*bus_socket_exists)(const char* path));

// Initialises SDL's video on the chosen backend and registers the wake event. One per process: a second
// one, while or after the first ran, is refused.
std::expected<std::unique_ptr<SdlEvents>, SdlError> open_sdl_events();

// SDL's video on the chosen backend for this layer's own use beside (or without) the loop; each start
// is ended by one `end_video`.
std::expected<void, SdlError> start_video();
void end_video();

// SDL windows that are shown; while there are none the loop waits on its own wake signal, since
// SDL can only block on the display for a shown window.
void note_shown_window(int change);

// The scale of a display from the X resources: Xft.dpi / 96, else 1. On the Wayland backend the
// pixels per logical unit of the windows' output, as the last window read it (1 before any).
double display_scale();

// Pixels per window coordinate of the SDL window `id`: on Wayland its drawable over its logical
// size (the output's scale), on X11 1, where SDL's coordinates are the pixels themselves.
double pixel_ratio(std::uint32_t id);

}  // namespace kivra::window
