// A focused window that logs, on standard error, every key it receives ("press space",
// "release Alt_L") and the text a Control+V paste brings ("paste hello"). "ready" once focused.
// With "--grab CHORD" ("alt+space", "ctrl+shift+k") it first holds a grab of that chord, as
// another application's global shortcut would, and says "grabbed" or "grab refused". With
// "--active CLASS TITLE" it also names itself (WM_CLASS, _NET_WM_PID, _NET_WM_NAME) and marks
// itself the active window on the root, as a window manager would.
// With "--paste-after MS" it asks for the clipboard MS milliseconds after Control+V, as a target
// slowed by a busy machine does. With "--size W H RRGGBB" first, the window has that size and is
// filled with that colour, for the screen captures' tests.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  // A window manager that takes the window over maps it again inside its frame, and focusing it
  // before the frame is mapped fails: Xlib's default handler would end the program for that.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  int paste_after_ms = 0;
  unsigned width = 200, height = 200;
  unsigned long colour = 0;
  if (argc > 4 && std::string(argv[1]) == "--size") {
    width = unsigned(std::stoul(argv[2]));
    height = unsigned(std::stoul(argv[3]));
    colour = std::stoul(argv[4], nullptr, 16);  // a 24-bit TrueColor visual takes RRGGBB as is
    argv += 4;
    argc -= 4;
  }
  if (argc > 2 && std::string(argv[argc - 2]) == "--paste-after") {
    paste_after_ms = std::stoi(argv[argc - 1]);
    argc -= 2;
  }
  const bool active = argc > 3 && std::string(argv[1]) == "--active";
  if (argc > 2 && std::string(argv[1]) == "--grab") {
    unsigned mods = 0;
    std::string chord = argv[2], key;
    for (std::size_t start = 0;;) {
      const std::size_t plus = chord.find('+', start);
      const std::string part = chord.substr(start, plus == std::string::npos ? plus : plus - start);
      if (part == "ctrl") mods |= ControlMask;
      else if (part == "shift") mods |= ShiftMask;
      else if (part == "alt") mods |= Mod1Mask;
      else if (part == "super") mods |= Mod4Mask;
      else key = part;
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(key.c_str()));
    static bool refused = false;
    XSetErrorHandler([](Display*, XErrorEvent*) {
      refused = true;
      return 0;
    });
    for (unsigned lock : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
      XGrabKey(d, code, mods | lock, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
    }
    XSync(d, False);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::fprintf(stderr, refused || code == 0 ? "grab refused\n" : "grabbed\n");
    argv += 2;
    argc -= 2;
  }
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, width, height, 0, 0, colour);
  XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
  if (active) {
    XClassHint hint{const_cast<char*>("key_window"), argv[2]};
    XSetClassHint(d, w, &hint);
    const long pid = ::getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(argv[3]),
                    static_cast<int>(std::strlen(argv[3])));
  }
  XMapWindow(d, w);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom into = XInternAtom(d, "KEY_WINDOW_PASTE", False);
  bool mapped = false;
  for (;;) {
    // A window manager that is still starting can drop the map request: until the window is
    // mapped, it asks again each quarter second the server stays quiet.
    if (!mapped && XPending(d) == 0) {
      pollfd connection{ConnectionNumber(d), POLLIN, 0};
      if (::poll(&connection, 1, 250) == 0) {
        XMapWindow(d, w);
        XFlush(d);
        continue;
      }
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify) {
      mapped = true;
      XSetInputFocus(d, w, RevertToParent, CurrentTime);
      if (active) {
        const long window = static_cast<long>(w);
        XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&window), 1);
      }
      XSync(d, False);
      std::fprintf(stderr, "ready\n");
    } else if (e.type == KeyPress || e.type == KeyRelease) {
      const KeySym sym = XLookupKeysym(&e.xkey, 0);
      const char* name = XKeysymToString(sym);
      std::fprintf(stderr, "%s %s\n", e.type == KeyPress ? "press" : "release", name ? name : "?");
      if (e.type == KeyPress && sym == XK_v && (e.xkey.state & ControlMask)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(paste_after_ms));
        XConvertSelection(d, clipboard, utf8, into, w, e.xkey.time);
      }
    } else if (e.type == SelectionNotify && e.xselection.property != None) {
      Atom type;
      int format;
      unsigned long n, after;
      unsigned char* data = nullptr;
      XGetWindowProperty(d, w, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after,
                         &data);
      std::string text(reinterpret_cast<char*>(data), n);
      if (data) XFree(data);
      std::string shown;
      for (char c : text) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
      std::fprintf(stderr, "paste %s\n", shown.c_str());
    } else if (e.type == SelectionNotify) {
      std::fprintf(stderr, "paste-failed\n");
    }
    std::fflush(stderr);
  }
}
