// Holds the X server for itself (XGrabServer), as a client that has frozen the display does:
// every other client's requests wait until it lets go. Says "grabbed" on standard output once the
// grab is in place, and lets go when its standard input ends (or it dies, which ends the grab too).

#include <X11/Xlib.h>

#include <unistd.h>

#include <cstdio>

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  XGrabServer(d);
  XSync(d, False);
  std::puts("grabbed");
  std::fflush(stdout);
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  XUngrabServer(d);
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
