#include "platform/x11_menu_grab.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/fd.hpp"
#include "base/thread.hpp"
#include "platform/x11_connection.hpp"

namespace platform::x11 {

struct MenuGrab::State {
  DisplayPtr display;
  base::Fd stop_fd;
  std::jthread thread;
};

namespace {

GrabbedInput::Key key_of(KeySym sym) {
  using K = GrabbedInput::Key;
  switch (sym) {
    case XK_Escape: return K::escape;
    case XK_Return:
    case XK_KP_Enter: return K::enter;
    case XK_space: return K::space;
    case XK_Up:
    case XK_KP_Up: return K::up;
    case XK_Down:
    case XK_KP_Down: return K::down;
    case XK_Left:
    case XK_KP_Left: return K::left;
    case XK_Right:
    case XK_KP_Right: return K::right;
    default: return K::other;
  }
}

void track(Display* display, int stop_fd, const std::function<void(const GrabbedInput&)>& post) {
  const Window root = DefaultRootWindow(display);
  const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  bool pointer = false;
  bool keyboard = false;
  // Another client may hold a grab for a moment (a window manager's binding, the press that
  // opened the menu): keep trying for a second.
  for (int i = 0; i < 100 && !(pointer && keyboard); ++i) {
    if (!pointer) {
      pointer = XGrabPointer(display, root, False, mask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    }
    if (!keyboard) keyboard = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    if (!(pointer && keyboard)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!pointer || !keyboard) std::fprintf(stderr, "kivra: pop-up menu could not grab the %s\n", pointer ? "keyboard" : "pointer");
  XFlush(display);
  using Kind = GrabbedInput::Kind;
  while (true) {
    while (XPending(display) > 0) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == MotionNotify) {
        post({Kind::motion, e.xmotion.x_root, e.xmotion.y_root, GrabbedInput::Key::other});
      } else if ((e.type == ButtonPress || e.type == ButtonRelease) && e.xbutton.button <= Button3) {
        post({e.type == ButtonPress ? Kind::press : Kind::release, e.xbutton.x_root, e.xbutton.y_root,
              GrabbedInput::Key::other});
      } else if (e.type == KeyPress) {
        post({Kind::key, 0, 0, key_of(XLookupKeysym(&e.xkey, 0))});
      }
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if ((fds[1].revents & POLLIN) != 0) break;
  }
  XUngrabKeyboard(display, CurrentTime);
  XUngrabPointer(display, CurrentTime);
  XSync(display, False);
}

}  // namespace

std::unique_ptr<MenuGrab> MenuGrab::start(std::function<void(const GrabbedInput&)> post) {
  auto display = open_display();
  if (!display) return nullptr;
  auto state = std::make_unique<State>();
  state->display = std::move(*display);
  state->stop_fd.reset(eventfd(0, EFD_CLOEXEC));
  if (!state->stop_fd) return nullptr;
  auto thread = base::try_spawn("popup-menu-input", [display = state->display.get(), fd = state->stop_fd.get(),
                                                            post = std::move(post)] { track(display, fd, post); });
  if (!thread) return nullptr;
  state->thread = std::move(*thread);
  return std::unique_ptr<MenuGrab>(new MenuGrab(std::move(state)));
}

MenuGrab::MenuGrab(std::unique_ptr<State> state) : state_(std::move(state)) {}

MenuGrab::~MenuGrab() {
  const std::uint64_t one = 1;
  (void)!write(state_->stop_fd.get(), &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
  state_->stop_fd.reset();
}

std::optional<std::pair<int, int>> viewable_origin(std::uint64_t window) {
  auto display = open_display();
  if (!display) return std::nullopt;
  ::Display* d = display->get();
  // A window that is already gone answers with an error rather than ending the process.
  ErrorTrap trap(d);
  XWindowAttributes attributes{};
  int x = 0;
  int y = 0;
  Window child = 0;
  const bool viewable = XGetWindowAttributes(d, window, &attributes) != 0 && attributes.map_state == IsViewable &&
                        XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child) != 0;
  if (trap.sync() != 0 || !viewable) return std::nullopt;
  return std::pair{x, y};
}

}  // namespace platform::x11
