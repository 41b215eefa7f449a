// The XDND target: one connection and one thread for the process. Every added window names the
// same input-only proxy, so each drag over any of them comes here as client messages whose window
// field is the added window the source found under the pointer. A read of the offered data goes
// through a short connection of its own, so that the target's own messages simply wait.

#include "platform/x11_drop_target.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "base/fd.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "platform/x11_connection.hpp"
#include "platform/x11_xdnd_atoms.hpp"

namespace platform::x11 {

namespace xdnd_target {
namespace {

constexpr const char* kLogTarget = "platform::x11::drop_target";
constexpr long kVersion = 5;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// A source that does not hand over its data within this is read as giving nothing.
constexpr auto kReadPatience = 5s;
// The most one offered type may bring: an image of 8192 × 8192 pixels has room.
constexpr std::size_t kReadCap = std::size_t{256} << 20;

using Atoms = xdnd_atoms::Atoms;

// The 32-bit items of a window property, as atoms (XdndTypeList, XdndActionList).
std::vector<Atom> atom_list(::Display* d, Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> out;
  if (XGetWindowProperty(d, w, property, 0, 1024, False, XA_ATOM, &type, &format, &n, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + n);
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::string atom_name(::Display* d, Atom atom) {
  if (atom == None) return {};
  char* name = XGetAtomName(d, atom);
  if (name == nullptr) return {};
  std::string out(name);
  XFree(name);
  return out;
}

// One conversion of the XdndSelection to `type`, on a connection and window of its own; none
// when the owner refuses, gives more than the cap or does not answer in time. Large data comes
// in chunks (INCR), each a new value of the property.
std::optional<std::string> read_selection(std::string_view type, Time time) {
  auto opened = open_display();
  if (!opened) return std::nullopt;
  ::Display* d = opened->get();
  ErrorTrap trap(d);
  const Atoms atoms(d);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);
  const Atom target = XInternAtom(d, std::string(type).c_str(), False);
  const auto until = Clock::now() + kReadPatience;
  const auto wait = [&](auto match, XEvent& out) {
    for (;;) {
      while (XPending(d) > 0) {
        XNextEvent(d, &out);
        if (match(out)) return true;
      }
      const auto now = Clock::now();
      if (now >= until) return false;
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
      if (::poll(&p, 1, static_cast<int>(left)) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) return false;
    }
  };
  const auto take = [&](std::string& into, bool* incremental) {
    Atom got = None;
    int format = 0;
    unsigned long n = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, atoms.property, 0, LONG_MAX / 4, True, AnyPropertyType, &got, &format, &n, &after, &data);
    if (incremental != nullptr) *incremental = got == atoms.incr;
    const std::size_t bytes = n * static_cast<std::size_t>(format == 32 ? sizeof(long) : format / 8);
    if (data != nullptr && got != atoms.incr) into.append(reinterpret_cast<const char*>(data), bytes);
    if (data != nullptr) XFree(data);
    return n;
  };
  std::optional<std::string> result;
  XConvertSelection(d, atoms.selection, target, atoms.property, w, time);
  XFlush(d);
  XEvent e;
  if (wait([&](const XEvent& ev) { return ev.type == SelectionNotify && ev.xselection.requestor == w; }, e) &&
      e.xselection.property != None) {
    std::string bytes;
    bool incremental = false;
    take(bytes, &incremental);
    bool whole = true;
    while (incremental && bytes.size() <= kReadCap) {
      if (!wait([&](const XEvent& ev) {
            return ev.type == PropertyNotify && ev.xproperty.window == w && ev.xproperty.atom == atoms.property &&
                   ev.xproperty.state == PropertyNewValue;
          }, e)) {
        whole = false;
        break;
      }
      if (take(bytes, nullptr) == 0) break;
    }
    if (whole && bytes.size() <= kReadCap) result = std::move(bytes);
  }
  XDestroyWindow(d, w);
  XSync(d, False);
  return result;
}

}  // namespace
}  // namespace xdnd_target

struct DropTarget::State {
  DropHandler handler;
  DisplayPtr display;
  Window proxy = None;
  std::mutex windows_lock;
  std::set<unsigned long> windows;
  base::Fd wake;  // an eventfd: the thread's stop writes to it
  std::jthread thread;

  bool added(unsigned long w) {
    const std::lock_guard lock(windows_lock);
    return windows.contains(w);
  }
};

namespace xdnd_target {
namespace {

// One drag, from its XdndEnter to its leave or drop.
struct Drag {
  Window source = None;
  Window window = None;  // the added window it is over, once a position came
  long version = kVersion;
  std::vector<std::string> types;
  bool refused = false;  // one of this process's own drags
  bool taken = false;    // the last position was answered with a copy
  DropOffer offer;
};

class Loop {
 public:
  Loop(DropTarget::State& state) : s_(state), d_(state.display.get()), trap_(d_), atoms_(d_) {}

  // Sleeps until the display has an event or the stop comes: no turns while nothing is dragged.
  void run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      if (connection_lost(d_)) return;
      if (XPending(d_) > 0) {
        XEvent event;
        XNextEvent(d_, &event);
        if (event.type == ClientMessage) message(event.xclient);
        continue;
      }
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {s_.wake.get(), POLLIN, 0}};
      (void)::poll(fds, 2, -1);
    }
  }

 private:
  void message(const XClientMessageEvent& m) {
    const auto source = static_cast<Window>(m.data.l[0]);
    if (m.message_type == atoms_.enter) {
      entered(m, source);
      return;
    }
    if (!drag_ || drag_->source != source) return;
    if (m.message_type == atoms_.position) {
      position(m);
    } else if (m.message_type == atoms_.leave) {
      if (drag_->window != None && !drag_->refused) s_.handler.left(drag_->window);
      drag_.reset();
    } else if (m.message_type == atoms_.drop) {
      dropped(m);
    }
  }

  void entered(const XClientMessageEvent& m, Window source) {
    // A drag that never said it left is over when another begins.
    if (drag_ && drag_->window != None && !drag_->refused) s_.handler.left(drag_->window);
    drag_.emplace();
    drag_->source = source;
    drag_->version = std::min<long>((m.data.l[1] >> 24) & 0xFF, kVersion);
    drag_->refused = own_drag_window(source);
    std::vector<Atom> types;
    if ((m.data.l[1] & 1) != 0) {
      types = atom_list(d_, source, atoms_.type_list);
    } else {
      for (int i = 2; i < 5; ++i) {
        if (m.data.l[i] != None) types.push_back(static_cast<Atom>(m.data.l[i]));
      }
    }
    for (const Atom t : types) drag_->types.push_back(atom_name(d_, t));
    trap_.clear();
  }

  void position(const XClientMessageEvent& m) {
    const Window over = m.window;
    const int root_x = static_cast<int>((m.data.l[2] >> 16) & 0xFFFF);
    const int root_y = static_cast<int>(m.data.l[2] & 0xFFFF);
    const auto time = static_cast<Time>(m.data.l[3]);
    const auto action = static_cast<Atom>(m.data.l[4]);
    if (drag_->window != None && drag_->window != over && !drag_->refused) s_.handler.left(drag_->window);
    drag_->window = over;
    bool take = false;
    if (!drag_->refused && s_.added(over)) {
      int x = 0;
      int y = 0;
      Window child = None;
      XTranslateCoordinates(d_, DefaultRootWindow(d_), over, root_x, root_y, &x, &y, &child);
      std::vector<Atom> actions = atom_list(d_, drag_->source, atoms_.action_list);
      trap_.clear();
      const bool copy = action == atoms_.copy || std::ranges::find(actions, atoms_.copy) != actions.end();
      drag_->offer = DropOffer{over, x, y, drag_->types, copy};
      time_ = time;
      take = s_.handler.over(drag_->offer, reader());
    }
    drag_->taken = take;
    XEvent answer = status_for(over, take);
    send(answer);
  }

  void dropped(const XClientMessageEvent& m) {
    const Window over = drag_->window != None ? drag_->window : m.window;
    time_ = static_cast<Time>(m.data.l[2]);
    bool delivered = false;
    if (!drag_->refused && drag_->taken && s_.added(over)) delivered = s_.handler.drop(drag_->offer, reader());
    else if (!drag_->refused && drag_->window != None) s_.handler.left(drag_->window);
    XEvent e = message_to_source(over, atoms_.finished);
    e.xclient.data.l[1] = delivered ? 1 : 0;
    e.xclient.data.l[2] = delivered ? static_cast<long>(atoms_.copy) : static_cast<long>(None);
    send(e);
    drag_.reset();
  }

  DropReader reader() const {
    return [time = time_](std::string_view type) { return read_selection(type, time); };
  }

  XEvent message_to_source(Window over, Atom type) const {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d_;
    e.xclient.window = drag_->source;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(over);
    return e;
  }

  // The answer to a position: taken as a copy or not, and every further move wanted.
  XEvent status_for(Window over, bool take) const {
    XEvent e = message_to_source(over, atoms_.status);
    e.xclient.data.l[1] = (take ? 1 : 0) | 2;
    e.xclient.data.l[4] = take ? static_cast<long>(atoms_.copy) : static_cast<long>(None);
    return e;
  }

  void send(XEvent& e) {
    XSendEvent(d_, e.xclient.window, False, NoEventMask, &e);
    XFlush(d_);
    // A source that went away meanwhile is no error of ours.
    trap_.clear();
  }

  DropTarget::State& s_;
  ::Display* d_;
  ErrorTrap trap_;
  Atoms atoms_;
  std::optional<Drag> drag_;
  Time time_ = CurrentTime;
};

// XdndAware 5 and the proxy on one window, over a short connection of its own: the window may be
// another connection's.
void mark(Window w, Window proxy, bool on) {
  auto opened = open_display();
  if (!opened) return;
  ::Display* d = opened->get();
  ErrorTrap trap(d);
  const Atoms atoms(d);
  if (on) {
    const long version = kVersion;
    XChangeProperty(d, w, atoms.aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&version), 1);
    const long named = static_cast<long>(proxy);
    XChangeProperty(d, w, atoms.proxy, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&named), 1);
  } else {
    XDeleteProperty(d, w, atoms.aware);
    XDeleteProperty(d, w, atoms.proxy);
  }
  if (const int error = trap.sync(); error != 0) {
    BASE_DEBUG(kLogTarget, "a window could not be marked for drops", {"window", static_cast<std::uint64_t>(w)},
               {"error", error});
  }
}

}  // namespace
}  // namespace xdnd_target

DropTarget::DropTarget(std::unique_ptr<State> state) : state_(std::move(state)) {}

DropTarget::~DropTarget() {
  if (state_->thread.joinable()) {
    state_->thread.request_stop();
    state_->thread.join();
  }
  XDestroyWindow(state_->display.get(), state_->proxy);
  XSync(state_->display.get(), False);
}

std::unique_ptr<DropTarget> DropTarget::start(DropHandler handler) {
  auto opened = open_display();
  if (!opened) {
    BASE_DEBUG(xdnd_target::kLogTarget, "no display for drops", {"error", opened.error().message()});
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->handler = std::move(handler);
  state->display = std::move(*opened);
  ::Display* d = state->display.get();
  // The proxy names itself, as the protocol asks of a proxy, and speaks version 5.
  state->proxy = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
  const xdnd_target::Atoms atoms(d);
  const long version = xdnd_target::kVersion;
  XChangeProperty(d, state->proxy, atoms.aware, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&version), 1);
  const long self = static_cast<long>(state->proxy);
  XChangeProperty(d, state->proxy, atoms.proxy, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&self), 1);
  // Whose it is, as for any window of the app's.
  const long pid = static_cast<long>(::getpid());
  XChangeProperty(d, state->proxy, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSync(d, False);
  State* s = state.get();
  state->wake = base::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->wake.valid()) {
    BASE_DEBUG(xdnd_target::kLogTarget, "no wake for the drop thread");
    XDestroyWindow(d, state->proxy);
    return nullptr;
  }
  state->thread = base::spawn("xdnd-drops", [s](std::stop_token stop) {
    const std::stop_callback on_stop(stop, [wake = s->wake.get()] {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t put = ::write(wake, &one, sizeof one);
    });
    xdnd_target::Loop loop(*s);
    loop.run(stop);
  });
  return std::unique_ptr<DropTarget>(new DropTarget(std::move(state)));
}

void DropTarget::add(unsigned long window) {
  if (window == 0) return;
  {
    const std::lock_guard lock(state_->windows_lock);
    state_->windows.insert(window);
  }
  xdnd_target::mark(window, state_->proxy, true);
}

void DropTarget::remove(unsigned long window) {
  {
    const std::lock_guard lock(state_->windows_lock);
    if (state_->windows.erase(window) == 0) return;
  }
  xdnd_target::mark(window, state_->proxy, false);
}

unsigned long DropTarget::proxy() const { return state_->proxy; }

}  // namespace platform::x11
