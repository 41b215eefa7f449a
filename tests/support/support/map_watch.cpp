#include "support/map_watch.hpp"

#include <X11/Xlib.h>

namespace x11test {

struct MapWatch::State {
  Display* display = nullptr;
  int created = 0;
  int mapped = 0;
};

MapWatch::MapWatch(const std::string& display) : state_(std::make_unique<State>()) {
  state_->display = XOpenDisplay(display.c_str());
  if (state_->display == nullptr) return;
  XSelectInput(state_->display, DefaultRootWindow(state_->display), SubstructureNotifyMask);
  // The selection is in place once the server has answered.
  XSync(state_->display, False);
}

MapWatch::~MapWatch() {
  if (state_->display != nullptr) XCloseDisplay(state_->display);
}

bool MapWatch::ok() const { return state_->display != nullptr; }

void MapWatch::drain() {
  if (state_->display == nullptr) return;
  // Whatever the server sent up to now, the events of clients that have ended included.
  XSync(state_->display, False);
  while (XPending(state_->display) > 0) {
    XEvent event;
    XNextEvent(state_->display, &event);
    if (event.type == CreateNotify) ++state_->created;
    if (event.type == MapNotify) ++state_->mapped;
  }
}

int MapWatch::created() {
  drain();
  return state_->created;
}

int MapWatch::mapped() {
  drain();
  return state_->mapped;
}

}  // namespace x11test
