// A plain window of another application lying under everything else: "X Y W H" places it on the
// screen (override-redirect, so no window manager moves it), it says "ready" once mapped and
// lowered, then "press X Y" on standard error, at the root position, for every button press it
// receives. Clicks that an overlay lets through land here. With a fifth argument "stripes" it is
// covered in rows of black and white, 4 pixels each, instead of white.

#include <X11/Xlib.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 6 && std::string(argv[5]) == "stripes")) {
    std::fprintf(stderr, "usage: button_window X Y W H [stripes]\n");
    return 1;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  const int x = std::stoi(argv[1]), y = std::stoi(argv[2]);
  const unsigned w = unsigned(std::stoul(argv[3])), h = unsigned(std::stoul(argv[4]));
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(d, DefaultScreen(d));
  attributes.event_mask = ButtonPressMask | StructureNotifyMask;
  unsigned long mask = CWOverrideRedirect | CWBackPixel | CWEventMask;
  if (argc == 6) {
    // One black and one white row band, which the server tiles over the window.
    const int screen = DefaultScreen(d);
    const Pixmap tile = XCreatePixmap(d, DefaultRootWindow(d), 8, 8, unsigned(DefaultDepth(d, screen)));
    GC gc = XCreateGC(d, tile, 0, nullptr);
    XSetForeground(d, gc, WhitePixel(d, screen));
    XFillRectangle(d, tile, gc, 0, 0, 8, 8);
    XSetForeground(d, gc, BlackPixel(d, screen));
    XFillRectangle(d, tile, gc, 0, 0, 8, 4);
    XFreeGC(d, gc);
    attributes.background_pixmap = tile;
    mask = (mask & ~static_cast<unsigned long>(CWBackPixel)) | CWBackPixmap;
  }
  const Window window = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, mask, &attributes);
  XStoreName(d, window, "Button window");
  XMapWindow(d, window);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify) {
      XLowerWindow(d, window);
      XSync(d, False);
      std::fprintf(stderr, "ready\n");
    } else if (e.type == ButtonPress) {
      std::fprintf(stderr, "press %d %d\n", e.xbutton.x_root, e.xbutton.y_root);
    }
  }
}
