#include "platform/x11_wheel.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>

#include "base/fd.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "platform/x11_connection.hpp"

namespace platform::x11 {

namespace wheel_listener {
namespace {

constexpr const char* kLogTarget = "platform::x11::wheel";

// The scroll classes of one device, none when the server does not know it.
std::vector<ScrollAxis> scroll_axes(::Display* d, int device) {
  std::vector<ScrollAxis> axes;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(d, device, &count);
  for (int i = 0; info != nullptr && i < count; ++i) {
    for (int c = 0; c < info[i].num_classes; ++c) {
      if (info[i].classes[c]->type != XIScrollClass) continue;
      const auto* scroll = reinterpret_cast<const XIScrollClassInfo*>(info[i].classes[c]);
      if (scroll->increment == 0.0) continue;
      axes.push_back(ScrollAxis{scroll->number, scroll->scroll_type == XIScrollTypeHorizontal, scroll->increment, true});
    }
    // A scroll class names a valuator, whose own class says how its values count.
    for (int c = 0; c < info[i].num_classes; ++c) {
      if (info[i].classes[c]->type != XIValuatorClass) continue;
      const auto* valuator = reinterpret_cast<const XIValuatorClassInfo*>(info[i].classes[c]);
      for (ScrollAxis& axis : axes) {
        if (axis.number == valuator->number) axis.relative = valuator->mode == XIModeRelative;
      }
    }
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
  return axes;
}

// The values an event carries, by valuator number.
std::vector<std::pair<int, double>> valuator_values(const XIValuatorState& state) {
  std::vector<std::pair<int, double>> out;
  const double* value = state.values;
  for (int number = 0; number < state.mask_len * 8; ++number) {
    if (XIMaskIsSet(state.mask, number)) out.emplace_back(number, *value++);
  }
  return out;
}

}  // namespace
}  // namespace wheel_listener

using wheel_listener::kLogTarget;
using wheel_listener::scroll_axes;
using wheel_listener::valuator_values;

void ScrollValuators::set_axes(int device, std::vector<ScrollAxis> axes) {
  std::vector<Axis>& kept = devices_[device];
  kept.clear();
  for (const ScrollAxis& axis : axes) kept.push_back(Axis{axis, std::nullopt});
}

bool ScrollValuators::scrolls(int device) const {
  const auto found = devices_.find(device);
  return found != devices_.end() && !found->second.empty();
}

std::pair<double, double> ScrollValuators::motion(int device, std::span<const std::pair<int, double>> values) {
  const auto found = devices_.find(device);
  if (found == devices_.end()) return {0.0, 0.0};
  double dx = 0.0;
  double dy = 0.0;
  for (const auto& [number, value] : values) {
    for (Axis& a : found->second) {
      if (a.axis.number != number) continue;
      // A valuator grows as the view scrolls down or right, the way of buttons 5 and 7.
      if (a.axis.relative) {
        (a.axis.horizontal ? dx : dy) -= value / a.axis.increment;
      } else {
        if (a.last) (a.axis.horizontal ? dx : dy) -= (value - *a.last) / a.axis.increment;
        a.last = value;
      }
    }
  }
  return {dx, dy};
}

std::optional<std::pair<double, double>> button_steps(int button, bool emulated) {
  if (emulated) return std::nullopt;
  switch (button) {
    case 4: return std::pair{0.0, 1.0};
    case 5: return std::pair{0.0, -1.0};
    case 6: return std::pair{1.0, 0.0};
    case 7: return std::pair{-1.0, 0.0};
    default: return std::nullopt;
  }
}

struct WheelListener::State {
  DisplayPtr display;
  unsigned long window = 0;
  int opcode = 0;
  std::function<void(const WheelSteps&)> on_steps;
  ScrollValuators valuators;
  base::Fd wake;  // an eventfd: the thread's stop writes to it
  std::jthread thread;

  void event(XGenericEventCookie& cookie) {
    ::Display* d = display.get();
    if (cookie.evtype == XI_DeviceChanged) {
      const auto* changed = static_cast<const XIDeviceChangedEvent*>(cookie.data);
      valuators.set_axes(changed->sourceid, scroll_axes(d, changed->sourceid));
      return;
    }
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    WheelSteps steps;
    if (cookie.evtype == XI_RawButtonPress) {
      const auto whole = button_steps(raw->detail, (raw->flags & XIPointerEmulated) != 0);
      if (!whole) return;
      steps.dx = whole->first;
      steps.dy = whole->second;
    } else {
      // Axes are read from the device that moved, the first time it does.
      if (!valuators.knows(raw->sourceid)) valuators.set_axes(raw->sourceid, scroll_axes(d, raw->sourceid));
      if (!valuators.scrolls(raw->sourceid)) return;
      const std::vector<std::pair<int, double>> values = valuator_values(raw->valuators);
      std::tie(steps.dx, steps.dy) = valuators.motion(raw->sourceid, values);
      if (steps.dx == 0.0 && steps.dy == 0.0) return;
      steps.precise = true;
    }
    if (place(raw->deviceid, steps)) on_steps(steps);
  }

  // Raw events carry no position: the pointer is asked where it is, and the steps are the
  // window's only when the pointer is inside it and the top-level window under the pointer is
  // the window's own (another window over it takes its own wheel).
  bool place(int device, WheelSteps& steps) {
    ::Display* d = display.get();
    const ::Window root = DefaultRootWindow(d);
    ::Window r = 0;
    ::Window inner = 0;
    double root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    XIButtonState buttons{};
    XIModifierState mods{};
    XIGroupState group{};
    const bool known = XIQueryPointer(d, device, window, &r, &inner, &root_x, &root_y, &win_x, &win_y, &buttons, &mods, &group);
    if (buttons.mask) XFree(buttons.mask);
    XWindowAttributes attributes{};
    if (!known || !XGetWindowAttributes(d, window, &attributes) || attributes.map_state != IsViewable) return false;
    if (win_x < 0 || win_y < 0 || win_x >= attributes.width || win_y >= attributes.height) return false;
    ::Window child = 0;
    int x = 0;
    int y = 0;
    if (!XTranslateCoordinates(d, root, root, static_cast<int>(root_x), static_cast<int>(root_y), &x, &y, &child)) return false;
    // The top-level window under the pointer must be the window or hold it.
    bool ours = false;
    for (::Window at = window; at != 0 && at != root && !ours;) {
      ours = at == child;
      ::Window up_root = 0;
      ::Window parent = 0;
      ::Window* kids = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d, at, &up_root, &parent, &kids, &count)) break;
      if (kids != nullptr) XFree(kids);
      at = parent;
    }
    steps.x = win_x;
    steps.y = win_y;
    return ours;
  }

  void run(const std::stop_token& stop) {
    ::Display* d = display.get();
    while (!stop.stop_requested()) {
      if (connection_lost(d)) return;
      if (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == GenericEvent && e.xcookie.extension == opcode && XGetEventData(d, &e.xcookie)) {
          event(e.xcookie);
          XFreeEventData(d, &e.xcookie);
        }
        continue;
      }
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      (void)::poll(fds, 2, -1);
    }
  }
};

WheelListener::WheelListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

WheelListener::~WheelListener() {
  if (state_->thread.joinable()) {
    state_->thread.request_stop();
    state_->thread.join();
  }
}

std::unique_ptr<WheelListener> WheelListener::start(unsigned long window, std::function<void(const WheelSteps&)> on_steps) {
  auto opened = open_display();
  if (!opened || window == 0) return nullptr;
  auto state = std::make_unique<State>();
  state->display = std::move(*opened);
  state->window = window;
  state->on_steps = std::move(on_steps);
  ::Display* d = state->display.get();
  int event = 0;
  int error = 0;
  int major = 2;
  int minor = 1;
  if (!XQueryExtension(d, "XInputExtension", &state->opcode, &event, &error) || XIQueryVersion(d, &major, &minor) != Success ||
      major < 2 || (major == 2 && minor < 1)) {
    BASE_DEBUG(kLogTarget, "no XInput 2.1: the wheel comes from the window library");
    return nullptr;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawMotion);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_DeviceChanged);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  XSync(d, False);
  state->wake = base::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state->wake.valid()) return nullptr;
  State* s = state.get();
  state->thread = base::spawn("x11-wheel", [s](std::stop_token stop) {
    const std::stop_callback on_stop(stop, [wake = s->wake.get()] {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t put = ::write(wake, &one, sizeof one);
    });
    s->run(stop);
  });
  return std::unique_ptr<WheelListener>(new WheelListener(std::move(state)));
}

}  // namespace platform::x11
