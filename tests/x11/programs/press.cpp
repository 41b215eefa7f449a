// Presses keys through XTest as a user's keyboard would, by key symbol and nothing else (unlike
// xdotool, which adds the first key of a modifier's group): "down:Alt_R", "up:e", "sleep:400";
// "code:191" presses and releases the key with that X key code, whether or not it types anything;
// "move:100,200" moves the pointer there as a mouse would (xdotool warps it, which no device
// reports).

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto colon = arg.find(':');
    const std::string what = arg.substr(0, colon), value = arg.substr(colon + 1);
    if (what == "sleep") {
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
      continue;
    }
    if (what == "move") {
      const auto comma = value.find(',');
      XTestFakeMotionEvent(d, -1, std::stoi(value.substr(0, comma)), std::stoi(value.substr(comma + 1)), CurrentTime);
      continue;
    }
    if (what == "code") {
      const auto code = static_cast<KeyCode>(std::stoi(value));
      XTestFakeKeyEvent(d, code, True, CurrentTime);
      XTestFakeKeyEvent(d, code, False, CurrentTime);
      continue;
    }
    const KeySym sym = XStringToKeysym(value.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (code == 0) {
      std::fprintf(stderr, "no key for %s\n", value.c_str());
      return 3;
    }
    XTestFakeKeyEvent(d, code, what == "down" ? True : False, CurrentTime);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
