#pragma once
// A headless Wayland desktop of the test's own: a compositor (sway, mutter or KWin) with its
// XWayland, a session bus and a runtime folder, in private user, mount, network and process
// namespaces, so that its XWayland takes no display another test could find and everything it
// started ends with it. The programs a test starts on it run inside the same namespaces
// (`inside`): the desktop's loopback network is its own, so the app and whatever talks to it over
// loopback (the command line, curl) both run there.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace waylandtest {

enum class Compositor { sway, mutter, kwin };
std::string_view compositor_name(Compositor compositor);  // "sway", "mutter", "kwin"

// Whether the compositor serves X clients through an XWayland of its own, as a desktop login
// does, or offers only its Wayland protocols (a session without X).
enum class XServer { xwayland, none };

// The screen as the compositor composed it: 8-bit RGB rows.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgb;
  std::array<int, 3> at(std::uint32_t x, std::uint32_t y) const;
};

// Where a mapped window lies on the screen, as the compositor placed it.
struct Placed {
  int x = 0, y = 0, width = 0, height = 0;
};

class Desktop {
 public:
  // Starts the compositor on a 1280 x 800 screen and waits (generously) until it has said its
  // displays. `sway_config` adds lines to sway's configuration (a window rule, say); with
  // `XServer::none` the compositor starts no XWayland and names no DISPLAY. With `media`,
  // PipeWire and WirePlumber run on the desktop before the compositor starts, as a login starts
  // them: mutter's ScreenCast streams through them. `ok()` is false, and `why()` says why, when it
  // could not start.
  enum class Media { none, pipewire };
  explicit Desktop(Compositor compositor, const std::vector<std::string>& sway_config = {},
                   XServer x_server = XServer::xwayland, Media media = Media::none);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // Whether it failed for want of what this machine lacks (a program, or the user namespaces a
  // test may make), which a test skips on, rather than for a fault of the compositor's start.
  bool unavailable() const { return unavailable_; }
  Compositor compositor() const { return compositor_; }

  // What a program of this desktop's session sees: WAYLAND_DISPLAY, DISPLAY (its XWayland),
  // XAUTHORITY (mutter's), XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, XDG_SESSION_TYPE and
  // XDG_CURRENT_DESKTOP as a login on that desktop sets them, and SWAYSOCK on sway.
  const std::map<std::string, std::string>& environment() const { return environment_; }
  // Joins this process to the desktop's Wayland display (WAYLAND_DISPLAY and XDG_RUNTIME_DIR)
  // for as long as the returned values live, as a test does that talks to the compositor itself.
  std::vector<std::unique_ptr<support::ScopedEnv>> join_display() const;
  // PipeWire's socket on this desktop (with Media::pipewire), which a test outside the namespaces
  // can reach too.
  std::string pipewire_socket() const;
  // What the compositor said on its error output so far, and the logs of PipeWire and its session
  // manager where the desktop has them: for a failure's message.
  std::string logs();
  // The session bus, which a test outside the namespaces can reach too (for stand-ins); empty
  // when the desktop could not start one.
  std::string bus() const { return bus_ ? bus_->address() : std::string(); }

  // `launch` run inside the desktop's namespaces with its session's variables; the launch's own
  // variables win, so a test can leave one out or change it.
  support::Launch inside(support::Launch launch) const;
  // Runs a program inside to its end.
  support::Outcome run(const std::vector<std::string>& argv,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  // The screen, or an area of it, through the compositor (grim on sway, ScreenShot2 on KWin); none
  // when it could not be read, with the reason in `why_not`.
  std::optional<Picture> screenshot(std::optional<Placed> area = std::nullopt, std::string* why_not = nullptr) const;

  // Where the compositor shows the mapped window whose title is exactly `title` (sway's tree);
  // none while there is none.
  std::optional<Placed> window(const std::string& title) const;

  // Input as devices give it (sway's virtual pointer and keyboard, mutter's remote-desktop
  // devices, on the seat from the start; KWin has none here):
  // the pointer in screen coordinates, sent to the window under it; keys as evdev codes on the US
  // layout ("30 48" types "ab", "+29 47" is Control+V), sent to the window with the keyboard
  // focus. False when the compositor did not take them.
  bool move_pointer(int x, int y);
  bool click(int x, int y, std::uint32_t button = 272);
  bool press_keys(const std::string& codes);

 private:
  bool input_command(const std::string& line);

  Compositor compositor_;
  support::TempDir dir_;
  std::optional<support::DbusDaemon> bus_;
  std::optional<support::Child> session_;  // unshare, which holds the namespaces
  std::optional<support::Child> input_;
  std::map<std::string, std::string> environment_;
  std::string why_;
  bool unavailable_ = false;
};

// A native Wayland window of another application (GTK 3, GDK_BACKEND=wayland) filled with one
// colour, "RRGGBB", titled `title`, of `size` ("WIDTHxHEIGHT" where the compositor leaves that to
// it, or "fullscreen"), started inside `desktop`; it reports what it receives. With `text_field`
// it holds a focused GTK text field instead, which pastes with Ctrl+V as an editor's does and
// reports its whole text at each change.
class NativeWindow {
 public:
  NativeWindow(const Desktop& desktop, const std::string& title, const std::string& colour,
               const std::string& size = "640x480", bool text_field = false);
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // Its event lines so far: "click BUTTON X Y" (window coordinates), "text \"…\"", "chord
  // <Primary>v" (a key with Control, as GTK names it), "focus in|out", "pointer in|out";
  // a text field's "entry \"…\"" and "focus in|out".
  std::string events();
  // Moves the pointer to (x, y) of the screen, over this window, by way of a place outside it,
  // and waits until the window has heard it come in: the compositor has then taken the move.
  bool move_pointer_over(Desktop& desktop, int x, int y);

 private:
  std::optional<support::Child> child_;
  std::string why_;
};

}  // namespace waylandtest
