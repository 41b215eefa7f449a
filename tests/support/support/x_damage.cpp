#include "support/x_damage.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <cstdlib>
#include <thread>

namespace x11test {

DamageWatch::DamageWatch(const std::string& display, const std::string& id) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  display_ = d;
  int error_base = 0;
  if (!XDamageQueryExtension(d, &event_base_, &error_base)) return;
  const auto window = static_cast<::Window>(std::strtoul(id.c_str(), nullptr, 0));
  // Every drawing reports its rectangle, so that a count tells how often the window was drawn.
  damage_ = XDamageCreate(d, window, XDamageReportRawRectangles);
  XSync(d, False);
}

DamageWatch::~DamageWatch() {
  auto* d = static_cast<Display*>(display_);
  if (d == nullptr) return;
  if (damage_ != 0) {
    // The record went with its window when the window is gone: the server's refusal is no fault
    // of the test, whose process Xlib's default handler would end.
    XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XDamageDestroy(d, damage_);
    XSync(d, False);
    XSetErrorHandler(before);
  }
  XCloseDisplay(d);
}

int DamageWatch::drain() {
  auto* d = static_cast<Display*>(display_);
  int reports = 0;
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == event_base_ + XDamageNotify) ++reports;
  }
  XDamageSubtract(d, damage_, None, None);
  XSync(d, False);
  return reports;
}

int DamageWatch::count_over(std::chrono::milliseconds span) {
  if (!ok()) return -1;
  (void)drain();
  const auto end = std::chrono::steady_clock::now() + span;
  int reports = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reports += drain();
  }
  return reports;
}

}  // namespace x11test
