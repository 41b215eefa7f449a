// An overlay of another application: "X Y W H RRGGBB" maps an override-redirect window of that
// colour there. It says "ready ID" on standard error once mapped and drawn, then waits to be
// ended.

#include <X11/Xlib.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: overlay_window X Y W H RRGGBB\n");
    return 1;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  const int x = std::stoi(argv[1]), y = std::stoi(argv[2]);
  const unsigned w = unsigned(std::stoul(argv[3])), h = unsigned(std::stoul(argv[4]));
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = std::stoul(argv[5], nullptr, 16);
  attributes.event_mask = ExposureMask | StructureNotifyMask;
  const Window window = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XMapWindow(d, window);
  bool said = false;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == Expose && !said) {
      XClearWindow(d, window);
      XSync(d, False);
      std::fprintf(stderr, "ready %lu\n", window);
      said = true;
    }
  }
}
