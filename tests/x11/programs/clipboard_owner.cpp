// Owns the clipboard and serves the targets given as TARGET=VALUE arguments (with TARGETS and
// TIMESTAMP). "--hang" answers no conversion at all; "--hang=TARGET" leaves only that one
// unanswered; "--refuse" refuses every conversion, TARGETS too, as XWayland's window manager
// does while no X window has the focus. Logs "ready" on standard error once it owns the clipboard and "lost" when another
// client takes it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);
  bool hang_all = false;
  bool refuse_all = false;
  std::string hang_target;
  std::map<Atom, std::string> values;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hang") {
      hang_all = true;
    } else if (arg == "--refuse") {
      refuse_all = true;
    } else if (arg.rfind("--hang=", 0) == 0) {
      hang_target = arg.substr(7);
    } else if (auto eq = arg.find('='); eq != std::string::npos) {
      values[XInternAtom(d, arg.substr(0, eq).c_str(), False)] = arg.substr(eq + 1);
    }
  }
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom targets = XInternAtom(d, "TARGETS", False);
  const Atom timestamp = XInternAtom(d, "TIMESTAMP", False);
  // A zero-length property append gives a server time stamp for the ownership.
  XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent e;
  do XNextEvent(d, &e);
  while (e.type != PropertyNotify);
  const Time owned_at = e.xproperty.time;
  XSetSelectionOwner(d, clipboard, w, owned_at);
  if (XGetSelectionOwner(d, clipboard) != w) return 3;
  std::fprintf(stderr, "ready\n");
  std::fflush(stderr);
  for (;;) {
    XNextEvent(d, &e);
    if (e.type == SelectionClear) {
      std::fprintf(stderr, "lost\n");
      std::fflush(stderr);
      continue;
    }
    if (e.type != SelectionRequest) continue;
    const XSelectionRequestEvent& r = e.xselectionrequest;
    char* name = XGetAtomName(d, r.target);
    const bool hang = hang_all || (name && hang_target == name);
    if (name) XFree(name);
    if (hang) continue;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = r.property == None ? r.target : r.property;
    if (refuse_all) {
      reply.property = None;
    } else if (r.target == targets) {
      std::vector<Atom> list = {targets, timestamp};
      for (const auto& [atom, value] : values) list.push_back(atom);
      XChangeProperty(d, r.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    } else if (r.target == timestamp) {
      long t = static_cast<long>(owned_at);
      XChangeProperty(d, r.requestor, reply.property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&t), 1);
    } else if (auto found = values.find(r.target); found != values.end()) {
      XChangeProperty(d, r.requestor, reply.property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(found->second.data()),
                      static_cast<int>(found->second.size()));
    } else {
      reply.property = None;
    }
    XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
  }
}
