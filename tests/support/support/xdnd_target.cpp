#include "support/xdnd_target.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace x11test {

struct XdndTarget::State {
  bool accepts = true;
  ::Display* d = nullptr;
  Window window = None;
  ::Display* proxy_display = nullptr;  // the proxy's connection, when there is one
  std::atomic<int> entered{0};
  std::atomic<int> proxied{0};  // messages that came to the proxy
  std::atomic<int> positions{0};
  std::atomic<int> left{0};
  std::atomic<bool> stop{false};
  mutable std::mutex mutex;
  std::string dropped;
  std::string read = "text/uri-list";
  std::vector<std::string> offered;
  std::string asked;
  long asked_atom = 0;
  std::thread thread;

  std::string name(Atom a) const {
    if (a == None) return {};
    char* n = XGetAtomName(d, a);
    std::string out = n != nullptr ? n : "";
    if (n != nullptr) XFree(n);
    return out;
  }

  Atom atom(const char* name) const { return XInternAtom(d, name, False); }

  void reply(Window source, const char* type, long l1, long l2, long l4) const {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = source;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(window);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, source, False, NoEventMask, &e);
    XFlush(d);
  }

  void handle(const XEvent& e, Window& source) {
    if (e.type == ClientMessage) {
      const Atom type = e.xclient.message_type;
      source = static_cast<Window>(e.xclient.data.l[0]);
      if (type == atom("XdndEnter")) {
        std::vector<std::string> types;
        if ((e.xclient.data.l[1] & 1) != 0) {
          Atom got = None;
          int format = 0;
          unsigned long count = 0;
          unsigned long after = 0;
          unsigned char* data = nullptr;
          XGetWindowProperty(d, source, atom("XdndTypeList"), 0, 64, False, XA_ATOM, &got, &format, &count, &after, &data);
          for (unsigned long i = 0; data != nullptr && i < count; ++i) types.push_back(name(reinterpret_cast<Atom*>(data)[i]));
          if (data != nullptr) XFree(data);
        } else {
          for (int i = 2; i < 5; ++i) {
            if (e.xclient.data.l[i] != 0) types.push_back(name(static_cast<Atom>(e.xclient.data.l[i])));
          }
        }
        {
          const std::lock_guard lock(mutex);
          offered = std::move(types);
        }
        ++entered;
      } else if (type == atom("XdndPosition")) {
        {
          const std::lock_guard lock(mutex);
          asked_atom = e.xclient.data.l[4];
          asked = name(static_cast<Atom>(asked_atom));
        }
        ++positions;
        const long copy = static_cast<long>(atom("XdndActionCopy"));
        reply(source, "XdndStatus", accepts ? 1 : 0, 0, accepts ? copy : 0);
      } else if (type == atom("XdndLeave")) {
        ++left;
      } else if (type == atom("XdndDrop")) {
        XConvertSelection(d, atom("XdndSelection"), atom(read.c_str()), atom("DROPPED"), window,
                          static_cast<Time>(e.xclient.data.l[2]));
        XFlush(d);
      }
    } else if (e.type == SelectionNotify && e.xselection.property != None) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(d, window, atom("DROPPED"), 0, 1 << 16, True, AnyPropertyType, &type, &format, &count,
                         &after, &data);
      if (data != nullptr) {
        const std::lock_guard lock(mutex);
        dropped.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
      }
      reply(source, "XdndFinished", 1, asked_atom != 0 ? asked_atom : static_cast<long>(atom("XdndActionCopy")), 0);
    }
  }

  void loop() {
    Window source = None;
    while (!stop) {
      bool any = false;
      XEvent e;
      // The proxy lives on a connection of its own, so that what reaches it is told apart.
      while (proxy_display != nullptr && XPending(proxy_display) > 0) {
        XNextEvent(proxy_display, &e);
        if (e.type == ClientMessage) ++proxied;
        handle(e, source);
        any = true;
      }
      while (XPending(d) > 0) {
        XNextEvent(d, &e);
        handle(e, source);
        any = true;
      }
      if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

XdndTarget::XdndTarget(bool accepts, int x, int y, int size, bool proxied, std::string read)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.accepts = accepts;
  s.read = std::move(read);
  s.d = XOpenDisplay(nullptr);
  if (s.d == nullptr) return;
  s.window = XCreateSimpleWindow(s.d, DefaultRootWindow(s.d), x, y, static_cast<unsigned>(size),
                                 static_cast<unsigned>(size), 0, 0, 0);
  const Atom version = 5;
  XChangeProperty(s.d, s.window, s.atom("XdndAware"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&version), 1);
  if (proxied) s.proxy_display = XOpenDisplay(nullptr);
  if (s.proxy_display != nullptr) {
    XSetWindowAttributes attributes{};
    const Window proxy = XCreateWindow(s.proxy_display, DefaultRootWindow(s.proxy_display), -10, -10, 1, 1, 0, 0,
                                       InputOnly, CopyFromParent, 0, &attributes);
    XChangeProperty(s.proxy_display, proxy, s.atom("XdndProxy"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&proxy), 1);
    XSync(s.proxy_display, False);
    XChangeProperty(s.d, s.window, s.atom("XdndProxy"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&proxy), 1);
  }
  XMapRaised(s.d, s.window);
  XSync(s.d, False);
  s.thread = std::thread([&s] { s.loop(); });
}

XdndTarget::~XdndTarget() {
  state_->stop = true;
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->proxy_display != nullptr) XCloseDisplay(state_->proxy_display);
  if (state_->d != nullptr) XCloseDisplay(state_->d);
}

bool XdndTarget::ok() const { return state_->d != nullptr; }
unsigned long XdndTarget::window() const { return state_->window; }
int XdndTarget::entered() const { return state_->entered; }
int XdndTarget::positions() const { return state_->positions; }
int XdndTarget::left() const { return state_->left; }
int XdndTarget::proxied() const { return state_->proxied; }
std::string XdndTarget::dropped() const {
  const std::lock_guard lock(state_->mutex);
  return state_->dropped;
}
std::vector<std::string> XdndTarget::offered() const {
  const std::lock_guard lock(state_->mutex);
  return state_->offered;
}
std::string XdndTarget::asked() const {
  const std::lock_guard lock(state_->mutex);
  return state_->asked;
}

}  // namespace x11test
