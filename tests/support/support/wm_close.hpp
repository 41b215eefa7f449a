#pragma once
// What a window manager's close button does: a WM_DELETE_WINDOW message to the window; and what
// a window manager hears when a client asks to be iconified.

#include <memory>
#include <string>

namespace x11test {

// Sends WM_PROTOCOLS / WM_DELETE_WINDOW to the X window `id` (decimal or 0x hex, as xdotool
// prints it) on `display`; whether it was sent.
bool send_wm_delete(const std::string& display, const std::string& id);

// Hears, from its making on, the iconify requests (WM_CHANGE_STATE with IconicState) that clients
// send to the root window of `display`, as a window manager would. Xvfb runs none, so a request
// is all there is of a minimise.
class IconifyWatch {
 public:
  explicit IconifyWatch(const std::string& display);
  ~IconifyWatch();
  bool ok() const;
  // Whether a request for the window `id` (decimal or 0x hex) has come.
  bool asked(const std::string& id);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace x11test
