#include "support/xdnd_source.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace x11test {

struct XdndSource::State {
  ::Display* d = nullptr;
  Window source = None;
  std::vector<std::pair<std::string, std::string>> offer;
  std::string action;

  Atom atom(const std::string& name) const { return XInternAtom(d, name.c_str(), False); }

  std::string name(Atom a) const {
    if (a == None) return {};
    char* n = XGetAtomName(d, a);
    std::string out = n != nullptr ? n : "";
    if (n != nullptr) XFree(n);
    return out;
  }

  void send(unsigned long window, const char* type, long l1, long l2, long l3, long l4) const {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(source);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    Window to = window;
    Atom type_out = None;
    int format = 0;
    unsigned long n = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, atom("XdndProxy"), 0, 1, False, XA_WINDOW, &type_out, &format, &n, &after,
                           &data) == Success &&
        data != nullptr && n == 1) {
      to = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    XSendEvent(d, to, False, NoEventMask, &e);
    XFlush(d);
  }

  void serve(const XSelectionRequestEvent& r) const {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    for (const auto& [type, data] : offer) {
      if (atom(type) != r.target) continue;
      XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
      reply.xselection.property = r.property;
    }
    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
    XFlush(d);
  }

  Answer wait(const char* type) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (XPending(d) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == SelectionRequest) serve(e.xselectionrequest);
      if (e.type != ClientMessage || e.xclient.message_type != atom(type)) continue;
      Answer a;
      a.came = true;
      a.from = static_cast<unsigned long>(e.xclient.data.l[0]);
      a.accepted = (e.xclient.data.l[1] & 1) != 0;
      a.action = name(static_cast<Atom>(e.xclient.data.l[std::string(type) == "XdndStatus" ? 4 : 2]));
      return a;
    }
    return {};
  }
};

XdndSource::XdndSource(std::vector<std::pair<std::string, std::string>> offer, std::string action)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.offer = std::move(offer);
  s.action = std::move(action);
  s.d = XOpenDisplay(nullptr);
  if (s.d == nullptr) return;
  s.source = XCreateSimpleWindow(s.d, DefaultRootWindow(s.d), -10, -10, 1, 1, 0, 0, 0);
  std::vector<Atom> types;
  for (const auto& [type, data] : s.offer) types.push_back(s.atom(type));
  XChangeProperty(s.d, s.source, s.atom("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(types.data()), static_cast<int>(types.size()));
  XSetSelectionOwner(s.d, s.atom("XdndSelection"), s.source, CurrentTime);
  XSync(s.d, False);
}

XdndSource::~XdndSource() {
  if (state_->d != nullptr) XCloseDisplay(state_->d);
}

bool XdndSource::ok() const { return state_->d != nullptr; }

unsigned long XdndSource::messages_for(unsigned long window) const {
  Atom type = None;
  int format = 0;
  unsigned long n = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  unsigned long to = window;
  if (XGetWindowProperty(state_->d, window, state_->atom("XdndProxy"), 0, 1, False, XA_WINDOW, &type, &format, &n,
                         &after, &data) == Success &&
      data != nullptr && n == 1) {
    to = *reinterpret_cast<const unsigned long*>(data);
  }
  if (data != nullptr) XFree(data);
  return to;
}

void XdndSource::enter(unsigned long window) {
  // Version 5, the types in XdndTypeList.
  state_->send(window, "XdndEnter", (5L << 24) | 1, 0, 0, 0);
}

XdndSource::Answer XdndSource::position(unsigned long window, int root_x, int root_y) {
  state_->send(window, "XdndPosition", 0, (static_cast<long>(root_x) << 16) | (root_y & 0xFFFF), CurrentTime,
               static_cast<long>(state_->atom(state_->action)));
  return state_->wait("XdndStatus");
}

void XdndSource::leave(unsigned long window) { state_->send(window, "XdndLeave", 0, 0, 0, 0); }

XdndSource::Answer XdndSource::drop(unsigned long window) {
  state_->send(window, "XdndDrop", 0, CurrentTime, 0, 0);
  return state_->wait("XdndFinished");
}

}  // namespace x11test
