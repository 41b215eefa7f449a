// A clipboard manager as the desktop's would be, reduced to what the tests need: it owns
// CLIPBOARD_MANAGER, and when an owner asks it to SAVE_TARGETS it reads the clipboard's
// UTF8_STRING, takes CLIPBOARD itself and serves that text from then on. It says "ready" once it
// owns CLIPBOARD_MANAGER and "saved TEXT" after each save, on standard error.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <string>

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  const Atom manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
  const Atom save = XInternAtom(d, "SAVE_TARGETS", False);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom targets = XInternAtom(d, "TARGETS", False);
  const Atom into = XInternAtom(d, "MANAGER_SAVED", False);
  XSetSelectionOwner(d, manager, w, CurrentTime);
  XSync(d, False);
  std::fprintf(stderr, "ready\n");
  std::fflush(stderr);
  std::string saved;
  XSelectionRequestEvent pending{};  // the SAVE_TARGETS request being answered
  bool saving = false;
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == SelectionRequest) {
      const XSelectionRequestEvent& r = e.xselectionrequest;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = r.requestor;
      reply.selection = r.selection;
      reply.target = r.target;
      reply.time = r.time;
      reply.property = r.property == None ? r.target : r.property;
      if (r.selection == manager && r.target == save) {
        // Answered once the clipboard is read and taken over.
        pending = r;
        saving = true;
        XConvertSelection(d, clipboard, utf8, into, w, CurrentTime);
        XFlush(d);
        continue;
      }
      if (r.selection == clipboard && r.target == targets) {
        long list[] = {static_cast<long>(targets), static_cast<long>(utf8)};
        XChangeProperty(d, r.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 2);
      } else if (r.selection == clipboard && r.target == utf8) {
        XChangeProperty(d, r.requestor, reply.property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(saved.data()), static_cast<int>(saved.size()));
      } else {
        reply.property = None;
      }
      XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
      XFlush(d);
    } else if (e.type == SelectionNotify && saving && e.xselection.requestor == w) {
      if (e.xselection.property != None) {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, w, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after, &data);
        saved.assign(reinterpret_cast<char*>(data), n);
        if (data) XFree(data);
        XSetSelectionOwner(d, clipboard, w, CurrentTime);
      }
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = pending.requestor;
      reply.selection = manager;
      reply.target = save;
      reply.time = pending.time;
      reply.property = e.xselection.property != None ? (pending.property == None ? save : pending.property) : None;
      XSendEvent(d, pending.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
      XFlush(d);
      saving = false;
      std::fprintf(stderr, "saved %s\n", saved.c_str());
      std::fflush(stderr);
    }
  }
}
