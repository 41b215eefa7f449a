// The XDND source: one connection and one thread per drag. The drag grabs the pointer and the
// keyboard on the root window, so every motion, the release and Escape come here wherever the
// pointer goes; the target's answers come as client messages to an unmapped window of the drag's
// own, which also owns the XdndSelection that the target reads on the drop.

#include "platform/x11_drag_source.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "platform/x11_connection.hpp"
#include "platform/x11_drop_target.hpp"
#include "platform/x11_xdnd_atoms.hpp"

namespace platform::x11 {

// The protocol's own names (its atoms, a target) in a namespace of their own, apart from the
// clipboard's and the other X11 files' in one build batch.
namespace xdnd {
namespace {

// The source windows of the drags this process runs, for its own drop target to refuse.
std::mutex own_lock;
std::set<unsigned long> own_sources;

constexpr const char* kLogTarget = "platform::x11::drag_source";
constexpr long kVersion = 5;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// A grab the window's own connection has not given up yet is asked for again this long.
constexpr auto kGrabPatience = 3s;
// A target that took the drop and never says it is finished ends the drag after this.
constexpr auto kFinishPatience = 30s;

using Atoms = xdnd_atoms::Atoms;

// The path of a file URI ("file:///a%20b" is "/a b"); none for another URI.
std::optional<std::string> file_path(const std::string& uri) {
  if (!uri.starts_with("file://")) return std::nullopt;
  const std::string_view rest = std::string_view(uri).substr(7);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string path;
  for (std::size_t i = slash; i < rest.size(); ++i) {
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) && hex(rest[i + 2])) {
      path += static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

// The window a drag's messages for `target` go to: its XdndProxy when that proxy names itself.
Window message_window(::Display* d, const Atoms& atoms, Window target) {
  const auto named = [&](Window w) -> std::optional<Window> {
    const std::optional<long> proxy = cardinal(d, w, atoms.proxy, XA_WINDOW);
    if (!proxy) return std::nullopt;
    return static_cast<Window>(*proxy);
  };
  const std::optional<Window> proxy = named(target);
  if (proxy && named(*proxy) == proxy) return *proxy;
  return target;
}

// The XDND version a window speaks, when it speaks one this drag can use (3 and up).
std::optional<long> aware_version(::Display* d, const Atoms& atoms, Window w) {
  const std::optional<long> version = cardinal(d, w, atoms.aware, XA_ATOM);
  if (!version || *version < 3) return std::nullopt;
  return std::min(*version, kVersion);
}

struct Target {
  Window window = None;
  Window messages = None;
  long version = kVersion;
  friend bool operator==(const Target& a, const Target& b) { return a.window == b.window; }
};

// The outermost window under the root point that speaks XDND, walking down from the root.
std::optional<Target> target_at(::Display* d, const Atoms& atoms, Window root, int x, int y) {
  Window at = root;
  for (int depth = 0; depth < 64; ++depth) {
    int local_x = 0;
    int local_y = 0;
    Window child = None;
    if (!XTranslateCoordinates(d, root, at, x, y, &local_x, &local_y, &child)) return std::nullopt;
    if (at != root) {
      if (const auto version = aware_version(d, atoms, at)) return Target{at, message_window(d, atoms, at), *version};
    }
    if (child == None) return std::nullopt;
    at = child;
  }
  return std::nullopt;
}

DragEnd end_of(const Atoms& atoms, Atom action) {
  if (action == atoms.move) return DragEnd::moved;
  if (action == atoms.link) return DragEnd::linked;
  return DragEnd::copied;
}

class Drag {
 public:
  Drag(::Display* d, DragRequest request) : d_(d), trap_(d), atoms_(d), request_(std::move(request)) {
    root_ = DefaultRootWindow(d_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    source_ = XCreateWindow(d_, root_, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
    {
      const std::lock_guard lock(own_lock);
      own_sources.insert(source_);
    }
    escape_ = XKeysymToKeycode(d_, XK_Escape);
    // What the drag offers, each type with its bytes: the files as a uri-list, the image, and the
    // text, which is the files' paths when the item brings no text of its own.
    std::string list;
    std::string paths;
    for (const std::string& uri : request_.uris) {
      list += uri + "\r\n";
      if (const auto path = file_path(uri)) paths += (paths.empty() ? "" : "\n") + *path;
    }
    if (!request_.uris.empty()) offers_.emplace_back(atoms_.uri_list, list);
    if (request_.png) offers_.emplace_back(atoms_.png, *request_.png);
    const std::optional<std::string> text = request_.text ? request_.text : request_.uris.empty() ? std::nullopt
                                                                                                 : std::optional(paths);
    if (text) {
      offers_.emplace_back(atoms_.plain_utf8, *text);
      offers_.emplace_back(atoms_.utf8_string, *text);
    }
    std::vector<Atom> types;
    for (const auto& [type, bytes] : offers_) types.push_back(type);
    XChangeProperty(d_, source_, atoms_.type_list, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(types.data()), static_cast<int>(types.size()));
    // The action asked for is the first the item allows; all it allows are listed.
    std::vector<Atom> actions;
    if (request_.copy) actions.push_back(atoms_.copy);
    if (request_.move) actions.push_back(atoms_.move);
    if (request_.link) actions.push_back(atoms_.link);
    XChangeProperty(d_, source_, atoms_.action_list, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(actions.data()), static_cast<int>(actions.size()));
    action_asked_ = actions.empty() ? None : actions.front();
  }
  ~Drag() {
    if (picture_ != None) XDestroyWindow(d_, picture_);
    XUngrabKeyboard(d_, CurrentTime);
    XUngrabPointer(d_, CurrentTime);
    XDestroyWindow(d_, source_);
    XSync(d_, False);
    const std::lock_guard lock(own_lock);
    own_sources.erase(source_);
  }
  Drag(const Drag&) = delete;
  Drag& operator=(const Drag&) = delete;

  DragEnd run(const std::stop_token& stop) {
    // Nothing to offer, or no action a target may take: no drag.
    if (offers_.empty() || action_asked_ == None) return DragEnd::cancelled;
    if (!left_button_down()) return DragEnd::cancelled;
    if (!grab(stop)) return DragEnd::cancelled;
    XSetSelectionOwner(d_, atoms_.selection, source_, CurrentTime);
    if (XGetSelectionOwner(d_, atoms_.selection) != source_) return DragEnd::cancelled;
    // Where the pointer is now counts as the first move.
    const Pointer at = pointer();
    show_picture(at.x, at.y);
    moved(at.x, at.y, CurrentTime);
    while (!done_) {
      if (stop.stop_requested()) return give_up();
      if (dropped_at_ && Clock::now() - *dropped_at_ > kFinishPatience) {
        BASE_WARN(kLogTarget, "drop target never finished the drop; the drag ends cancelled");
        return DragEnd::cancelled;
      }
      XEvent event;
      if (next_event(d_, event, 50)) handle(event);
    }
    return outcome_;
  }

 private:
  // The pointer on the root window, and whether the server could tell.
  struct Pointer {
    bool known = false;
    int x = 0;
    int y = 0;
    unsigned mask = 0;
  };
  Pointer pointer() {
    Window root = None;
    Window child = None;
    int wx = 0;
    int wy = 0;
    Pointer at;
    at.known = XQueryPointer(d_, root_, &root, &child, &at.x, &at.y, &wx, &wy, &at.mask) != 0;
    return at;
  }

  // The drag's picture in a window of its own at the pointer's offset: override-redirect so that
  // no window manager places or decorates it, its see-through pixels cut away by its shape and
  // no input of its own. Without a picture, or when the server cannot make one, only the cursor
  // shows.
  void show_picture(int x, int y) {
    if (!request_.picture) return;
    const DragPicture& p = *request_.picture;
    if (p.width <= 0 || p.height <= 0 || p.width > 4096 || p.height > 4096 ||
        p.rgba.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4) {
      return;
    }
    // A server without SHAPE could not let the pointer through to the target below the picture.
    int event_base = 0;
    int error_base = 0;
    if (XShapeQueryExtension(d_, &event_base, &error_base) == 0) return;
    const int screen = DefaultScreen(d_);
    Visual* visual = DefaultVisual(d_, screen);
    const int depth = DefaultDepth(d_, screen);
    if (visual->c_class != TrueColor || depth < 24) return;
    XImage* image = XCreateImage(d_, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(p.width), static_cast<unsigned>(p.height), 32, 0);
    if (image == nullptr) return;
    image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * p.height));
    if (image->data == nullptr) {
      XDestroyImage(image);
      return;
    }
    const auto channel = [](std::uint8_t v, unsigned long mask) {
      int shift = 0;
      while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
      }
      return (static_cast<unsigned long>(v) * mask / 255) << shift;
    };
    // The window has no alpha of its own: partly see-through pixels are kept where at least half
    // covers, and drawn over white so that antialiased edges stay light rather than dark.
    std::vector<XRectangle> kept;
    for (int row = 0; row < p.height; ++row) {
      int run = -1;
      for (int col = 0; col <= p.width; ++col) {
        const bool inside = col < p.width;
        const std::uint8_t* px = inside ? &p.rgba[(static_cast<std::size_t>(row) * p.width + col) * 4] : nullptr;
        if (inside) {
          const unsigned a = px[3];
          const auto over_white = [a](std::uint8_t c) { return static_cast<std::uint8_t>((c * a + 255 * (255 - a) + 127) / 255); };
          XPutPixel(image, col, row,
                    channel(over_white(px[0]), visual->red_mask) | channel(over_white(px[1]), visual->green_mask) |
                        channel(over_white(px[2]), visual->blue_mask));
        }
        const bool shown = inside && px[3] >= 128;
        if (shown && run < 0) run = col;
        if (!shown && run >= 0) {
          kept.push_back(XRectangle{static_cast<short>(run), static_cast<short>(row),
                                    static_cast<unsigned short>(col - run), 1});
          run = -1;
        }
      }
    }
    const Pixmap pixmap = XCreatePixmap(d_, root_, static_cast<unsigned>(p.width), static_cast<unsigned>(p.height),
                                        static_cast<unsigned>(depth));
    const GC gc = XCreateGC(d_, pixmap, 0, nullptr);
    XPutImage(d_, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(p.width), static_cast<unsigned>(p.height));
    XFreeGC(d_, gc);
    XDestroyImage(image);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.save_under = True;
    attributes.background_pixmap = pixmap;
    attributes.border_pixel = 0;
    attributes.colormap = DefaultColormap(d_, screen);
    picture_ = XCreateWindow(d_, root_, x + p.dx, y + p.dy, static_cast<unsigned>(p.width),
                             static_cast<unsigned>(p.height), 0, depth, InputOutput, visual,
                             CWOverrideRedirect | CWSaveUnder | CWBackPixmap | CWBorderPixel | CWColormap, &attributes);
    XFreePixmap(d_, pixmap);
    const Atom type = XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False);
    const Atom dnd = XInternAtom(d_, "_NET_WM_WINDOW_TYPE_DND", False);
    XChangeProperty(d_, picture_, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dnd), 1);
    // Without input of its own the picture is not the window under the pointer: the target
    // below is.
    XShapeCombineRectangles(d_, picture_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    if (kept.size() != static_cast<std::size_t>(p.height) ||
        std::ranges::any_of(kept, [&](const XRectangle& r) { return r.width != p.width; })) {
      XShapeCombineRectangles(d_, picture_, ShapeBounding, 0, 0, kept.empty() ? nullptr : kept.data(),
                              static_cast<int>(kept.size()), ShapeSet, YXBanded);
    }
    XMapRaised(d_, picture_);
    XFlush(d_);
    trap_.clear();
  }

  bool left_button_down() {
    const Pointer at = pointer();
    return at.known && (at.mask & Button1Mask) != 0;
  }

  // The window's connection gives its automatic grab up as the drag starts; until the server has
  // seen that, the pointer is still grabbed, so the grab is asked for again for a while.
  bool grab(const std::stop_token& stop) {
    const auto until = Clock::now() + kGrabPatience;
    const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    for (;;) {
      const int answer = XGrabPointer(d_, root_, False, mask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
      if (answer == GrabSuccess) break;
      if (answer != AlreadyGrabbed && answer != GrabFrozen) return false;
      if (Clock::now() > until || stop.stop_requested()) return false;
      std::this_thread::sleep_for(10ms);
    }
    // Escape ends the drag; without the keyboard the drag still runs, only Escape is not heard.
    XGrabKeyboard(d_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    return true;
  }

  void send(const Target& to, Atom type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d_;
    e.xclient.window = to.window;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(source_);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d_, to.messages, False, NoEventMask, &e);
    XFlush(d_);
    // A target that went away meanwhile is no error of the drag's.
    trap_.clear();
  }

  bool own(Window w) const { return std::ranges::find(request_.own_windows, w) != request_.own_windows.end(); }

  void leave() {
    if (!target_) return;
    send(*target_, atoms_.leave, 0, 0, 0, 0);
    target_.reset();
    waiting_ = false;
    accepted_ = false;
  }

  void moved(int x, int y, Time time) {
    x_ = x;
    y_ = y;
    time_ = time;
    if (picture_ != None) {
      XMoveWindow(d_, picture_, x + request_.picture->dx, y + request_.picture->dy);
      XRaiseWindow(d_, picture_);
    }
    std::optional<Target> under = target_at(d_, atoms_, root_, x, y);
    trap_.clear();
    if (under && own(under->window)) under.reset();
    if (under != target_) {
      leave();
      if (!under) return;
      target_ = under;
      // Up to three types go in the message; more are in XdndTypeList, which bit 0 points to.
      long types[3] = {0, 0, 0};
      for (std::size_t i = 0; i < offers_.size() && i < 3; ++i) types[i] = static_cast<long>(offers_[i].first);
      send(*target_, atoms_.enter, (target_->version << 24) | (offers_.size() > 3 ? 1 : 0), types[0], types[1], types[2]);
    }
    if (!target_) return;
    if (waiting_) {
      position_pending_ = true;
      return;
    }
    send_position();
  }

  void send_position() {
    waiting_ = true;
    position_pending_ = false;
    send(*target_, atoms_.position, 0, (static_cast<long>(x_) << 16) | (y_ & 0xFFFF), static_cast<long>(time_),
         static_cast<long>(action_asked_));
  }

  // The release: a drop on a target that accepted the last position, else no drop at all.
  void released(Time time) {
    released_ = true;
    time_ = time;
    if (target_ && waiting_) return;  // decided when the answer to the last position comes
    decide();
  }

  void decide() {
    if (target_ && accepted_) {
      send(*target_, atoms_.drop, 0, static_cast<long>(time_), 0, 0);
      dropped_at_ = Clock::now();
      return;
    }
    leave();
    finish(DragEnd::cancelled);
  }

  void finish(DragEnd end) {
    outcome_ = end;
    done_ = true;
  }

  DragEnd give_up() {
    if (!dropped_at_) leave();
    return DragEnd::cancelled;
  }

  void handle(const XEvent& event) {
    switch (event.type) {
      case MotionNotify:
        if (!released_) moved(event.xmotion.x_root, event.xmotion.y_root, event.xmotion.time);
        return;
      case ButtonRelease:
        if (event.xbutton.button == Button1 && !released_) released(event.xbutton.time);
        return;
      case KeyPress:
        if (event.xkey.keycode == escape_ && !dropped_at_) {
          leave();
          finish(DragEnd::cancelled);
        }
        return;
      case SelectionRequest:
        serve(event.xselectionrequest);
        return;
      case ClientMessage:
        answer(event.xclient);
        return;
      default:
        return;
    }
  }

  void answer(const XClientMessageEvent& m) {
    if (!target_ || static_cast<Window>(m.data.l[0]) != target_->window) return;
    if (m.message_type == atoms_.status && !dropped_at_) {
      waiting_ = false;
      accepted_ = (m.data.l[1] & 1) != 0;
      action_ = static_cast<Atom>(m.data.l[4]);
      if (released_) return decide();
      if (position_pending_) send_position();
    } else if (m.message_type == atoms_.finished && dropped_at_) {
      // Before version 5 the target says neither whether it took the drop nor what it did: the
      // last status stands for both.
      const bool took = target_->version < 5 || (m.data.l[1] & 1) != 0;
      const Atom action = target_->version < 5 ? action_ : static_cast<Atom>(m.data.l[2]);
      finish(took && action != None ? end_of(atoms_, action) : DragEnd::cancelled);
    }
  }

  void serve(const XSelectionRequestEvent& r) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d_;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    const Atom property = r.property != None ? r.property : r.target;
    const auto offered = std::ranges::find_if(offers_, [&](const auto& o) { return o.first == r.target; });
    if (r.selection == atoms_.selection && r.target == atoms_.targets) {
      std::vector<Atom> listed{atoms_.targets};
      for (const auto& [type, bytes] : offers_) listed.push_back(type);
      XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(listed.data()), static_cast<int>(listed.size()));
      reply.xselection.property = property;
    } else if (r.selection == atoms_.selection && offered != offers_.end()) {
      // Larger than one request may carry, it is refused rather than cut short.
      const std::size_t most = XExtendedMaxRequestSize(d_) != 0 ? XExtendedMaxRequestSize(d_) * 4 - 100
                                                                 : XMaxRequestSize(d_) * 4 - 100;
      if (offered->second.size() <= most) {
        XChangeProperty(d_, r.requestor, property, offered->first, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered->second.data()),
                        static_cast<int>(offered->second.size()));
        reply.xselection.property = property;
      }
    }
    XSendEvent(d_, r.requestor, False, NoEventMask, &reply);
    XFlush(d_);
    trap_.clear();
  }

  ::Display* d_;
  ErrorTrap trap_;
  Atoms atoms_;
  DragRequest request_;
  std::vector<std::pair<Atom, std::string>> offers_;
  Atom action_asked_ = None;
  Window root_ = None;
  Window source_ = None;
  Window picture_ = None;  // the picture following the pointer, while shown
  KeyCode escape_ = 0;
  std::optional<Target> target_;
  int x_ = 0;
  int y_ = 0;
  Time time_ = CurrentTime;
  bool waiting_ = false;           // a position was sent and its status has not come
  bool position_pending_ = false;  // the pointer moved meanwhile
  bool accepted_ = false;
  Atom action_ = None;
  bool released_ = false;
  std::optional<Clock::time_point> dropped_at_;
  bool done_ = false;
  DragEnd outcome_ = DragEnd::cancelled;
};

// The press's window lets the pointer go: its connection gives up the automatic grab, and a
// release is sent to the window so that its button state does not stay down (the real release
// comes to the drag's grab).
void hand_over(const DragRequest& request) {
  if (request.from_display == nullptr) return;
  auto* d = static_cast<::Display*>(request.from_display);
  XUngrabPointer(d, CurrentTime);
  if (request.from_window != 0) {
    XEvent e{};
    e.xbutton.type = ButtonRelease;
    e.xbutton.display = d;
    e.xbutton.window = request.from_window;
    e.xbutton.root = DefaultRootWindow(d);
    e.xbutton.button = Button1;
    e.xbutton.state = Button1Mask;
    e.xbutton.same_screen = True;
    e.xbutton.time = CurrentTime;
    XSendEvent(d, request.from_window, False, ButtonReleaseMask, &e);
  }
  XFlush(d);
}

}  // namespace
}  // namespace xdnd

bool own_drag_window(unsigned long window) {
  const std::lock_guard lock(xdnd::own_lock);
  return xdnd::own_sources.contains(window);
}

struct DragSource::State {
  std::jthread thread;
};

DragSource::DragSource(std::unique_ptr<State> state) : state_(std::move(state)) {}

DragSource::~DragSource() {
  if (state_ && state_->thread.joinable()) {
    state_->thread.request_stop();
    state_->thread.join();
  }
}

std::unique_ptr<DragSource> DragSource::start(DragRequest request, std::function<void(DragEnd)> finished) {
  xdnd::hand_over(request);
  auto state = std::make_unique<State>();
  state->thread = base::spawn("xdnd-drag", [request = std::move(request), finished = std::move(finished)](
                                                std::stop_token stop) mutable {
    DragEnd end = DragEnd::cancelled;
    if (auto display = open_display()) {
      xdnd::Drag drag(display->get(), std::move(request));
      end = drag.run(stop);
    } else {
      BASE_WARN(xdnd::kLogTarget, "no display for a drag", {"error", display.error().message()});
    }
    finished(end);
  });
  return std::unique_ptr<DragSource>(new DragSource(std::move(state)));
}

}  // namespace platform::x11
