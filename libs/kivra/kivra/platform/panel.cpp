#include "kivra/platform/panel.hpp"

#include <SDL.h>
// The X11 members of SDL's window-manager messages would bring Xlib in, whose headers belong to
// the platform library: a message's X event is handed on as its plain bytes.
#undef SDL_VIDEO_DRIVER_X11
#include <SDL_syswm.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kivra/platform/activation.hpp"
#include "kivra/platform/cursor_x11.hpp"
#include "kivra/platform/panel_bridge.hpp"
#include "kivra/platform/window_shape.hpp"
#include "platform/x11_native_window.hpp"
#include "platform/x11_panel.hpp"

namespace kivra::platform::x11 {

namespace {
// The status-window level: overlays sit above other applications' windows.
constexpr long kOverlayLevel = 25;
// An adopted window floats like a utility window.
constexpr long kFloatingLevel = 3;
// A fade steps its opacity about once a frame.
constexpr auto kFadeStep = std::chrono::milliseconds(16);
// How often a poll of the pointer is traced: 120 times a second.
constexpr auto kPollTrace = std::chrono::nanoseconds(8'333'333);
}  // namespace

struct Panel::Native {
  struct Fade {
    std::uint64_t serial = 0;
    double from = 1.0;
    double to = 1.0;
    Instant start{};
    Duration duration{};
  };

  SDL_Window* window = nullptr;
  bool owned = false;  // made by the panel, not adopted
  void* display = nullptr;
  unsigned long id = 0;
  PanelOptions options;
  long level = kOverlayLevel;
  // When the panel was last shown, in show order: within a level the latest shown is in front.
  std::uint64_t shown_order = 0;
  Presence presence;
  std::function<void()> wake;
  std::optional<Fade> fade;
  double opacity = 1.0;
  bool shown = false;
  bool prewarming = false;
  bool keyed = false;
  bool obscured = false;
  bool argb = false;
  bool compositing = false;
  // The bounding region last given to the server: none is the whole window.
  std::optional<std::vector<::platform::x11::InputRect>> shape;
  // Whether a frame gave the region since the panel was last hidden or unmapped.
  bool outlined = false;
  std::optional<panel_bridge::Bridge> bridge;
  std::optional<::platform::x11::RawPointerMonitor> monitor;  // other applications' pointer events
  std::optional<Instant> poll_deadline;

  ~Native();
  bool mapped() const { return ::platform::x11::window_mapped(display, id); }
  void map(bool on) const;
  void unmap() {
    map(false);
    outlined = false;
  }
  void set_opacity(double value);
  // Our captures leave the window out only while it is shown and exclusion is asked for.
  void apply_exclusion() const { ::platform::x11::set_capture_excluded(id, presence.shown && presence.capture_excluded); }
};

namespace {
// The live overlay panels, for stacking by level. Main thread only.
std::vector<Panel::Native*>& live() {
  static std::vector<Panel::Native*> panels;
  return panels;
}

// The show order's last number. Main thread only.
std::uint64_t last_shown_order = 0;

// Orders our overlays by level, higher above, all above other windows. Within a level the panel
// shown last is in front, as a window ordered front is: a card shown over an open editor of its
// level is seen. Panels never shown keep the order they were made in, below.
void restack() {
  std::vector<Panel::Native*> order;
  for (Panel::Native* n : live()) {
    if (n->owned) order.push_back(n);
  }
  if (order.empty()) return;
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return a->level != b->level ? a->level < b->level : a->shown_order < b->shown_order;
  });
  std::vector<unsigned long> ids;
  ids.reserve(order.size());
  for (const auto* n : order) ids.push_back(n->id);
  ::platform::x11::raise_in_order(order.front()->display, ids);
}
}  // namespace

Panel::Native::~Native() {
  std::erase(live(), this);
  ::platform::x11::set_capture_excluded(id, false);
  if (owned && window != nullptr) SDL_DestroyWindow(window);
}

void Panel::Native::map(bool on) const {
  if (owned) {
    ::platform::x11::map_window(display, id, on);
  } else if (on) {
    SDL_ShowWindow(window);
  } else {
    SDL_HideWindow(window);
  }
}

void Panel::Native::set_opacity(double value) {
  opacity = value;
  ::platform::x11::set_window_opacity(display, id, value);
}

Panel::Panel(std::shared_ptr<Native> native, std::shared_ptr<PointerState> pointer)
    : native_(std::move(native)), pointer_(std::move(pointer)) {}
Panel::Panel(Panel&&) noexcept = default;
Panel& Panel::operator=(Panel&&) noexcept = default;
Panel::~Panel() = default;

namespace {
std::shared_ptr<PointerState> pointer_state(void* display, unsigned long id) {
  return std::make_shared<PointerState>(
      [display, id](const std::optional<std::vector<Rect>>& region) {
        std::optional<std::vector<::platform::x11::InputRect>> rects;
        if (region) {
          rects.emplace();
          for (const Rect& r : *region) {
            const int x = static_cast<int>(std::floor(r.x0));
            const int y = static_cast<int>(std::floor(r.y0));
            rects->push_back({x, y, static_cast<int>(std::ceil(r.x1)) - x, static_cast<int>(std::ceil(r.y1)) - y});
          }
        }
        (void)::platform::x11::set_input_region(display, id, rects);
      },
      id);
}
}  // namespace

std::optional<Panel> Panel::create(const std::string& title, bool interactive, const PanelOptions& options,
                                   std::function<void()> wake, float width, float height) {
  if (!on_main_thread()) return std::nullopt;
  const auto size = [](float v) { return std::isfinite(v) ? std::max(1, static_cast<int>(std::lround(v))) : 1; };
  // Override-redirect (the tooltip kind): no window manager places, decorates or focuses it. Not
  // a window library's Vulkan window: the overlay makes its surface on the X window itself, and
  // the library's Vulkan setup would load every Vulkan driver to list their extensions (and
  // unload them again), which on a panel's first show doubles the driver's loading and holds
  // the loader's lock against a GPU opened beside it.
  const Uint32 flags = SDL_WINDOW_TOOLTIP | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_HIDDEN;
  // An overlay is translucent: it asks for a 32-bit ARGB visual where its alpha reaches the screen,
  // as the app's transparent windows do (a compositing manager runs, or KIVRA_X11_ARGB=1).
  bool argb = false;
  const char* forced = std::getenv("KIVRA_X11_ARGB");
  if ((forced != nullptr && std::string_view(forced) == "1") || ::platform::x11::compositing_manager_running()) {
    if (auto visual = ::platform::x11::argb_visual_id()) {
      SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, std::to_string(*visual).c_str());
      argb = true;
    }
  }
  SDL_Window* window = SDL_CreateWindow(title.c_str(), 0, 0, size(width), size(height), flags);
  if (argb) SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, "");
  if (window == nullptr) return std::nullopt;
  const auto ids = x11_ids(window);
  if (!ids) {
    SDL_DestroyWindow(window);
    return std::nullopt;
  }
  auto native = std::make_shared<Native>();
  native->window = window;
  native->owned = true;
  native->display = ids->display;
  native->id = ids->window;
  native->options = options;
  native->level = kOverlayLevel + options.level_offset;
  native->presence.capture_excluded = options.capture_excluded;
  native->wake = std::move(wake);
  native->argb = ::platform::x11::window_depth(ids->display, ids->window) == 32;
  native->compositing = ::platform::x11::compositing_manager_running();
  live().push_back(native.get());
  ::platform::x11::watch_visibility(ids->display, ids->window);
  (void)::platform::x11::watch_compositor(ids->display);
  // Visibility, focus and the compositing manager's comings and goings reach the panel as the
  // window library's window-manager events.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  if (options.prewarm) native->set_opacity(0.0);

  auto pointer = pointer_state(ids->display, ids->window);
  pointer->follow_pointer = options.follow_pointer;
  OverlayInput input = options.input;
  if (input == OverlayInput::Legacy) input = interactive ? OverlayInput::All : OverlayInput::None;
  pointer->set_input(input, PointerReading{}, false, {});
  // The panel is the library's window itself: its view and window are the one X window.
  if (auto bridge = panel_bridge::install(ids->window, ids->window, ids->window, pointer, false)) {
    native->bridge.emplace(std::move(*bridge));
  }
  return Panel(std::move(native), std::move(pointer));
}

std::optional<Panel> Panel::adopt_window(SDL_Window* window, const WindowOptions& options) {
  if (!on_main_thread()) return std::nullopt;
  const auto ids = x11_ids(window);
  if (!ids) return std::nullopt;
  auto native = std::make_shared<Native>();
  native->window = window;
  native->display = ids->display;
  native->id = ids->window;
  native->options.takes_keys = true;
  native->options.input = OverlayInput::All;
  native->level = options.level.value_or(kFloatingLevel);
  native->presence.capture_excluded = options.capture_excluded.value_or(false);
  live().push_back(native.get());
  ::platform::x11::watch_visibility(ids->display, ids->window);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  // A managed utility window above the others: the window manager keeps its title, its size
  // limits and its focus on a click.
  ::platform::x11::set_window_type(ids->display, ids->window, "_NET_WM_WINDOW_TYPE_UTILITY");
  WindowOptions floating = options;
  floating.level = native->level;
  floating.capture_excluded.reset();  // applied while shown
  configure_window(ids->display, ids->window, floating, native->mapped());
  auto pointer = pointer_state(ids->display, ids->window);
  pointer->set_input(OverlayInput::All, PointerReading{}, false, {});
  // An adopted window keeps its own hit testing: no pointer state for the bridge.
  if (auto bridge = panel_bridge::install(ids->window, ids->window, ids->window, nullptr, true)) {
    native->bridge.emplace(std::move(*bridge));
  }
  return Panel(std::move(native), std::move(pointer));
}

PointerReading Panel::reading() const {
  PointerReading at;
  // The window library's global position is a cache that only its own pointer events refresh; the
  // server is asked, on the monitor's connection or else on the library's.
  const auto seen = native_->monitor ? native_->monitor->query()
                                     : ::platform::x11::RawPointerMonitor::query(native_->display);
  if (seen) {
    at.mouse_x = static_cast<float>(seen->x);
    at.mouse_y = static_cast<float>(seen->y);
    at.left_down = seen->left_down;
  } else {
    int x = 0;
    int y = 0;
    const Uint32 buttons = SDL_GetGlobalMouseState(&x, &y);
    at.mouse_x = static_cast<float>(x);
    at.mouse_y = static_cast<float>(y);
    at.left_down = (buttons & SDL_BUTTON_LMASK) != 0;
  }
  int fx = 0;
  int fy = 0;
  int fw = 0;
  int fh = 0;
  SDL_GetWindowPosition(native_->window, &fx, &fy);
  SDL_GetWindowSize(native_->window, &fw, &fh);
  at.frame_x = static_cast<float>(fx);
  at.frame_y = static_cast<float>(fy);
  at.frame_width = static_cast<float>(fw);
  at.frame_height = static_cast<float>(fh);
  at.now = std::chrono::steady_clock::now();
  return at;
}

void Panel::show(Duration fade_for, Instant now) {
  Native& n = *native_;
  if (!n.shown) n.shown_order = ++last_shown_order;
  n.shown = true;
  update_monitors();
  pointer_->sync(reading(), &n.wake);
  ++n.presence.serial;
  n.presence.shown = true;
  n.apply_exclusion();
  if (!n.mapped()) {
    if (fade_for > Duration::zero()) n.set_opacity(0.0);
    // A cut window maps in the outline of a frame drawn for this showing, or else cut to nothing
    // until its first frame gives it one. Mapped whole (or in the outline it had when it was last
    // shown), it would cover that area with its background and take the clicks there until the
    // frame came, which on a busy machine can be seconds later.
    if (shaped() && !n.outlined && !(n.shape && n.shape->empty())) {
      n.shape.emplace();
      (void)::platform::x11::set_bounding_region(n.display, n.id, n.shape);
    }
    n.map(true);
  }
  if (n.owned) restack();
  fade(fade_for, 1.0, now);
}

void Panel::hide(Duration fade_for, Instant now) {
  Native& n = *native_;
  n.shown = false;
  n.poll_deadline.reset();
  n.monitor.reset();
  if (pointer_->cursor) {
    pointer_->cursor.reset();
    cursor::set(n.id, kivra::cursor::Cursor{});
  }
  pointer_->reset();
  n.outlined = false;
  ++n.presence.serial;
  // A fading hide keeps the panel shown, and out of our captures, until the fade completes.
  if (fade_for <= Duration::zero()) n.presence.shown = false;
  fade(fade_for, 0.0, now);
}

void Panel::fade(Duration duration, double target, Instant now) {
  Native& n = *native_;
  if (duration <= Duration::zero()) {
    n.fade.reset();
    n.set_opacity(target);
    if (!n.presence.shown && !n.prewarming) n.unmap();
    n.apply_exclusion();
    return;
  }
  // Without a compositing manager the opacity shows nothing: the fade is a delay.
  n.fade = Native::Fade{n.presence.serial, n.opacity, target, now, duration};
  n.set_opacity(n.opacity);
}

std::optional<Panel::Instant> Panel::next_deadline() const {
  const Native& n = *native_;
  if (!n.fade) return std::nullopt;
  return std::min(n.fade->start + n.fade->duration, std::chrono::steady_clock::now() + kFadeStep);
}

void Panel::on_timer(Instant now) {
  Native& n = *native_;
  if (!n.fade) return;
  const Native::Fade f = *n.fade;
  const double progress =
      std::clamp(std::chrono::duration<double>(now - f.start) / std::chrono::duration<double>(f.duration), 0.0, 1.0);
  n.set_opacity(f.from + (f.to - f.from) * progress);
  if (progress < 1.0) return;
  n.fade.reset();
  // Only the latest show's or hide's fade acts on completion.
  if (f.serial != n.presence.serial) return;
  if (f.to == 0.0) n.presence.shown = false;
  if (!n.presence.shown && !n.prewarming) n.unmap();
  n.apply_exclusion();
}

Prewarm Panel::prewarm() {
  Native& n = *native_;
  pointer_->ignore_all();
  n.prewarming = true;
  // An override-redirect window maps visibly without a compositing manager: it renders unmapped.
  if (n.compositing) {
    n.set_opacity(0.0);
    if (!n.mapped()) n.map(true);
    if (n.owned) restack();
  }
  return Prewarm(native_);
}

Prewarm::~Prewarm() {
  const auto native = native_.lock();
  if (!native) return;
  native->prewarming = false;
  if (!native->presence.shown && native->mapped()) native->unmap();
}

std::uint8_t Panel::set_capture_exclusion(bool excluded) {
  native_->presence.capture_excluded = excluded;
  native_->apply_exclusion();
  return excluded ? 2 : 0;
}

std::optional<Frame> Panel::rect(const overlay::placement::Layout& layout,
                                 const overlay::placement::Placement& placement) const {
  if (!on_main_thread()) return std::nullopt;
  const int index = SDL_GetWindowDisplayIndex(native_->window);
  const auto current = index >= 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(index)) : std::nullopt;
  return resolve_frame(layout, placement, screens(), x11::pointer(), current);
}

void Panel::place(const overlay::placement::Layout& layout, const overlay::placement::Placement& placement) {
  const auto frame = rect(layout, placement);
  if (!frame) return;
  set_window_frame(native_->window, *frame);
  if (native_->shown) pointer_->sync(reading(), nullptr);
}

void Panel::set_level(long level) {
  native_->level = level;
  if (native_->owned) restack();
}

long Panel::level() const { return native_->level; }

void Panel::request_keys() {
  if (native_->options.takes_keys && native_->mapped()) ::platform::x11::take_input_focus(native_->display, native_->id);
}

bool Panel::is_key() const { return native_->keyed; }

bool Panel::occluded() const {
  const Native& n = *native_;
  // A 32-bit window is redirected by the compositing manager and never reported obscured; a
  // window cut to nothing is reported obscured by its own cut, until its next frame changes it.
  if (n.prewarming || n.fade || n.argb || (n.shape && n.shape->empty())) return false;
  return n.obscured;
}

bool Panel::compositing() const { return native_->compositing; }
bool Panel::argb() const { return native_->argb; }
bool Panel::shaped() const { return native_->owned && !(native_->compositing && native_->argb); }

void Panel::shape_to(const std::uint32_t* argb, int width, int height) {
  Native& n = *native_;
  if (!shaped()) return;
  // The server takes input only inside the cut: a panel that takes all of it (a picker over the
  // screen) keeps its whole window. Regions take input where they are drawn.
  std::vector<::platform::x11::InputRect> rows;
  if (pointer_->input() == OverlayInput::All) {
    rows.push_back({0, 0, width, height});
  } else {
    rows = platform::window_shape::alpha_rows(argb, width, height);
  }
  n.outlined = true;
  if (n.shape && *n.shape == rows) return;
  n.shape = std::move(rows);
  (void)::platform::x11::set_bounding_region(n.display, n.id, n.shape);
}

unsigned long Panel::window_number() const { return native_->id; }
void* Panel::display() const { return native_->display; }
SDL_Window* Panel::sdl_window() const { return native_->window; }
bool Panel::shown() const { return native_->shown; }
Presence Panel::presence() const { return native_->presence; }

void Panel::on_event(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr) return;
  const SDL_SysWMmsg& msg = *event.syswm.msg;
  if (msg.subsystem != SDL_SYSWM_X11) return;
  if (const auto running = ::platform::x11::read_compositor_event(native_->display, &msg.msg.dummy)) {
    Native& n = *native_;
    if (*running == n.compositing) return;
    n.compositing = *running;
    // A window with alpha is see-through again under a compositing manager: its whole rectangle
    // comes back. The owner hears of the change to cut the window again, or to make a new one.
    if (!shaped() && n.shape) {
      n.shape.reset();
      (void)::platform::x11::set_bounding_region(n.display, n.id, std::nullopt);
    }
    if (n.wake) n.wake();
    return;
  }
  auto seen = ::platform::x11::read_window_event(&msg.msg.dummy, native_->id);
  // While the panel holds a press, its moves and release count wherever the server sends them.
  if (seen.kind == ::platform::x11::WindowEvent::Kind::other && pointer_->captured()) {
    seen = ::platform::x11::read_pointer_anywhere(&msg.msg.dummy);
  }
  using Kind = ::platform::x11::WindowEvent::Kind;
  switch (seen.kind) {
    case Kind::visibility: native_->obscured = seen.fully_obscured; break;
    case Kind::focus_in: native_->keyed = true; break;
    case Kind::focus_out: native_->keyed = false; break;
    case Kind::drag_motion: {
      // The server sends a press's motion to the pressed window wherever the pointer goes; the
      // window library drops what falls outside the window, so the panel keeps it for its owner.
      // The screen position holds also when the window moved since the event was sent.
      if (!pointer_->captured()) break;
      PointerReading at = reading();
      at.mouse_x = static_cast<float>(seen.root_x);
      at.mouse_y = static_cast<float>(seen.root_y);
      at.left_down = true;
      pointer_->sync(at, &native_->wake);
      break;
    }
    case Kind::press:
    case Kind::release: {
      // The panel's own clicks are queued here, before the window library's event reaches the
      // owner, so that the owner finds the click when it asks. A release is placed by its screen
      // position: the panel may have moved under the press.
      const PointerReading at = reading();
      const bool pressed = seen.kind == Kind::press;
      const float x = pressed ? static_cast<float>(seen.x) : static_cast<float>(seen.root_x) - at.frame_x;
      const float y = pressed ? static_cast<float>(seen.y) : static_cast<float>(seen.root_y) - at.frame_y;
      (void)pointer_->local_click(x, y, pressed);
      pointer_->trace("local", at);
      apply_cursor(at);
      if (native_->wake) native_->wake();
      break;
    }
    case Kind::other: break;
  }
}

void Panel::update_monitors() {
  Native& n = *native_;
  if (!n.shown) return;
  if (pointer_->input() != OverlayInput::Regions) {
    n.poll_deadline.reset();
  } else if (!n.poll_deadline) {
    n.poll_deadline = std::chrono::steady_clock::now();
  }
  if (!pointer_->follow_pointer && pointer_->input() != OverlayInput::Regions && !pointer_->captured() &&
      !pointer_->cursor) {
    n.monitor.reset();
    return;
  }
  if (!n.monitor) {
    if (auto opened = ::platform::x11::RawPointerMonitor::open()) n.monitor.emplace(std::move(*opened));
    pointer_->sync(reading(), &n.wake);
  }
}

void Panel::apply_cursor(const PointerReading& at) {
  if (!pointer_->cursor) return;
  const float x = at.mouse_x - at.frame_x;
  const float y = at.mouse_y - at.frame_y;
  const bool inside = x >= 0.0F && y >= 0.0F && x < at.frame_width && y < at.frame_height;
  const auto& regions = pointer_->regions();
  const bool takes = pointer_->captured() || pointer_->input() == OverlayInput::All ||
                     (pointer_->input() == OverlayInput::Regions &&
                      std::any_of(regions.begin(), regions.end(), [&](const Rect& r) { return r.contains(x, y); }));
  if (inside && takes) {
    cursor::set(native_->id, *pointer_->cursor);
  } else {
    pointer_->cursor.reset();
    cursor::set(native_->id, kivra::cursor::Cursor{});
  }
}

void Panel::set_cursor(std::optional<kivra::cursor::Cursor> wanted) {
  const bool had = pointer_->cursor.has_value();
  pointer_->cursor = wanted;
  if (wanted) {
    cursor::set(native_->id, *wanted);
  } else if (had) {
    cursor::set(native_->id, kivra::cursor::Cursor{});
  }
  if (had != wanted.has_value()) update_monitors();
}

void Panel::set_follow_pointer(bool on) {
  native_->options.follow_pointer = on;
  pointer_->follow_pointer = on;
  update_monitors();
}

void Panel::observe_pointer(Instant now, bool poll) {
  Native& n = *native_;
  if (!n.shown) return;
  if (pointer_->input() == OverlayInput::None && !pointer_->follow_pointer && !pointer_->captured() &&
      !pointer_->cursor) {
    return;
  }
  const PointerReading at = reading();
  if (n.monitor && n.monitor->drain()) {
    pointer_->trace("global", at);
    apply_cursor(at);
    if (n.wake) n.wake();
  }
  if (poll && n.poll_deadline && now >= *n.poll_deadline) {
    n.poll_deadline = now + kPollTrace;
    pointer_->trace("poll", at);
  }
  pointer_->sync(at, nullptr);
}

std::uint8_t Panel::global_pointer() const {
  if (!pointer_->follow_pointer && pointer_->input() != OverlayInput::Regions) return 1;
  return native_->monitor ? 1 : 4;
}

void Panel::set_input(OverlayInput input) {
  pointer_->set_input(input, reading(), native_->shown, native_->wake);
  update_monitors();
}

void Panel::set_regions(std::vector<Rect> regions) { (void)pointer_->set_regions(std::move(regions), reading(), native_->shown); }

void Panel::pointer_released() {
  pointer_->pointer_released(reading(), native_->shown, native_->wake);
  update_monitors();
}

}  // namespace kivra::platform::x11
