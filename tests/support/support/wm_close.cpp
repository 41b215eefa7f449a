#include "support/wm_close.hpp"

#include <X11/Xlib.h>

#include <cstdlib>
#include <set>

#include <X11/Xutil.h>

namespace x11test {

bool send_wm_delete(const std::string& display, const std::string& id) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  const auto window = static_cast<::Window>(std::strtoul(id.c_str(), nullptr, 0));
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
  XSync(d, False);
  XCloseDisplay(d);
  return sent;
}

struct IconifyWatch::State {
  Display* display = nullptr;
  Atom change_state = 0;
  std::set<::Window> asked;
};

IconifyWatch::IconifyWatch(const std::string& display) : state_(std::make_unique<State>()) {
  state_->display = XOpenDisplay(display.c_str());
  if (state_->display == nullptr) return;
  XSelectInput(state_->display, DefaultRootWindow(state_->display), SubstructureNotifyMask);
  state_->change_state = XInternAtom(state_->display, "WM_CHANGE_STATE", False);
  XSync(state_->display, False);
}

IconifyWatch::~IconifyWatch() {
  if (state_->display != nullptr) XCloseDisplay(state_->display);
}

bool IconifyWatch::ok() const { return state_->display != nullptr; }

bool IconifyWatch::asked(const std::string& id) {
  if (state_->display == nullptr) return false;
  while (XPending(state_->display) > 0) {
    XEvent event;
    XNextEvent(state_->display, &event);
    if (event.type == ClientMessage && event.xclient.message_type == state_->change_state &&
        event.xclient.data.l[0] == IconicState) {
      state_->asked.insert(event.xclient.window);
    }
  }
  return state_->asked.contains(static_cast<::Window>(std::strtoul(id.c_str(), nullptr, 0)));
}

}  // namespace x11test
