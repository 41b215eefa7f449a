#include "kivra/window/sdl_events.hpp"

#include <SDL.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra/input/time.hpp"
#include "platform/desktop_session.hpp"
#include "platform/x11_display.hpp"

namespace kivra::window {

std::atomic<bool> loop_made{false};

std::atomic<int> shown_windows{0};
std::atomic<double> wayland_scale{1.0};

// A window coordinate in pixels.
std::int32_t to_pixels(std::int32_t value, double ratio) {
  return ratio == 1.0 ? value : static_cast<std::int32_t>(std::lround(value * ratio));
}

namespace {

using window::Instant;
using window::WakeEvent;
using window::WindowEvent;

// The wake channel: SDL's event queue for the message, and a signal for the waits that SDL cannot
// be woken from (no shown window).
struct WakeChannel final : window::WakeSink {
  explicit WakeChannel(std::uint32_t event_type) : type(event_type) {}
  bool send(const WakeEvent& event) override {
    std::shared_lock open_lock(open_mutex);
    if (!open) return false;
    SDL_Event e{};
    e.type = type;
    e.user.code = static_cast<Sint32>(event.kind);
    e.user.data1 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(event.slot));
    e.user.data2 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(event.payload));
    if (SDL_PushEvent(&e) != 1) return false;
    {
      std::lock_guard lock(signal_mutex);
      signalled = true;
    }
    signal.notify_one();
    return true;
  }
  void close() {
    std::unique_lock lock(open_mutex);
    open = false;
  }
  // Waits for a send or the deadline; clears the signal.
  void wait(std::optional<Instant> deadline) {
    std::unique_lock lock(signal_mutex);
    if (deadline) {
      signal.wait_until(lock, *deadline, [&] { return signalled; });
    } else {
      signal.wait(lock, [&] { return signalled; });
    }
    signalled = false;
  }

  const std::uint32_t type;
  std::shared_mutex open_mutex;
  bool open = true;  // under open_mutex
  std::mutex signal_mutex;
  std::condition_variable signal;
  bool signalled = false;  // under signal_mutex
};

std::optional<WindowEvent::Kind> window_event_kind(const SDL_WindowEvent& w) {
  using K = WindowEvent::Kind;
  switch (w.event) {
    case SDL_WINDOWEVENT_SHOWN: return K::shown;
    case SDL_WINDOWEVENT_HIDDEN: return K::hidden;
    case SDL_WINDOWEVENT_EXPOSED: return K::redraw_requested;
    case SDL_WINDOWEVENT_MOVED: return K::moved;
    case SDL_WINDOWEVENT_SIZE_CHANGED: return K::resized;
    case SDL_WINDOWEVENT_MINIMIZED: return K::minimized;
    case SDL_WINDOWEVENT_RESTORED: return K::restored;
    case SDL_WINDOWEVENT_ENTER: return K::cursor_entered;
    case SDL_WINDOWEVENT_LEAVE: return K::cursor_left;
    case SDL_WINDOWEVENT_FOCUS_GAINED: return K::focused;
    case SDL_WINDOWEVENT_FOCUS_LOST: return K::unfocused;
    case SDL_WINDOWEVENT_CLOSE: return K::close_requested;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: return K::scale_changed;
    default: return std::nullopt;
  }
}

constexpr std::string_view function_names[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8",
                                               "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16",
                                               "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};

// SDL's time stamp (milliseconds of SDL_GetTicks) as an instant.
Instant event_time(std::uint32_t stamp) {
  return input::time::event_instant(window::Clock::now(), static_cast<double>(SDL_GetTicks64()) / 1000.0,
                                    static_cast<double>(stamp) / 1000.0);
}

// On Linux the main shortcut key is Control: the physical Control key is the command flag, Super
// stands for the macOS Control key, and Alt is option.
keys::Modifiers modifiers_of(std::uint16_t mod) {
  keys::Modifiers m;
  m.shift = (mod & KMOD_SHIFT) != 0;
  m.command = (mod & KMOD_CTRL) != 0;
  m.control = (mod & KMOD_GUI) != 0;
  m.option = (mod & KMOD_ALT) != 0;
  return m;
}

// The W3C name of a named key; none for a character key.
std::optional<std::string_view> key_name(SDL_Keycode code) {
  if (code >= SDLK_F1 && code <= SDLK_F12) return function_names[code - SDLK_F1];
  if (code >= SDLK_F13 && code <= SDLK_F24) return function_names[12 + code - SDLK_F13];
  switch (code) {
    case SDLK_RETURN: case SDLK_KP_ENTER: case SDLK_RETURN2: return "Enter";
    case SDLK_TAB: return "Tab";
    case SDLK_SPACE: return "Space";
    case SDLK_BACKSPACE: return "Backspace";
    case SDLK_DELETE: return "Delete";
    case SDLK_LEFT: return "ArrowLeft";
    case SDLK_RIGHT: return "ArrowRight";
    case SDLK_UP: return "ArrowUp";
    case SDLK_DOWN: return "ArrowDown";
    case SDLK_HOME: return "Home";
    case SDLK_END: return "End";
    case SDLK_PAGEUP: return "PageUp";
    case SDLK_PAGEDOWN: return "PageDown";
    case SDLK_INSERT: return "Insert";
    case SDLK_APPLICATION: case SDLK_MENU: return "ContextMenu";
    case SDLK_ESCAPE: return "Escape";
    case SDLK_PAUSE: return "Pause";
    case SDLK_PRINTSCREEN: return "PrintScreen";
    case SDLK_SCROLLLOCK: return "ScrollLock";
    case SDLK_LSHIFT: case SDLK_RSHIFT: return "Shift";
    case SDLK_LCTRL: case SDLK_RCTRL: return "Control";
    case SDLK_LALT: case SDLK_RALT: return "Alt";
    case SDLK_LGUI: case SDLK_RGUI: return "Meta";
    default: break;
  }
  // Keycodes outside Unicode name keys that Kivra has no name for (media keys, F25 and above).
  if ((code & SDLK_SCANCODE_MASK) != 0) return "Unidentified";
  return std::nullopt;
}

// The character of a key's keycode under the current layout.
keys::LogicalKey keycode_character(SDL_Keycode code) {
  if (code <= 0 || code > 0x10FFFF) return {};
  std::string text;
  base::unicode::append_utf8(text, static_cast<char32_t>(code));
  return {keys::LogicalKey::Kind::character, std::move(text)};
}

// A key event with its logical key: a named key by its name; a character key by the text of the
// SDL_TEXTINPUT that follows its press (it carries Shift and AltGr), else (command held, or a
// release) by its keycode's character.
WindowEvent key_event(const SDL_KeyboardEvent& k) {
  WindowEvent event;
  event.kind = WindowEvent::Kind::keyboard_input;
  event.physical = static_cast<std::uint16_t>(k.keysym.scancode);
  event.pressed = k.state == SDL_PRESSED;
  event.repeat = k.repeat != 0;
  event.modifiers = modifiers_of(k.keysym.mod);
  // The text SDL reports for this press, taken from the queue so that it types once.
  const auto take_text = [&]() -> std::optional<std::string> {
    if (!event.pressed) return std::nullopt;
    SDL_Event text;
    SDL_PumpEvents();
    if (SDL_PeepEvents(&text, 1, SDL_PEEKEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) != 1 || text.text.windowID != k.windowID)
      return std::nullopt;
    SDL_PeepEvents(&text, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
    return std::string(text.text.text);
  };
  if (auto name = key_name(k.keysym.sym)) {
    // Keys Kivra has no value for (the keypad's among them) leave their text to the input
    // method's path; Space is a named key whose " " is its own.
    const bool unidentified = *name == "Unidentified";
    event.key = {unidentified ? keys::LogicalKey::Kind::unidentified : keys::LogicalKey::Kind::named, std::string(*name)};
    if (!unidentified) event.base = event.key;
    if (k.keysym.sym == SDLK_SPACE) take_text();
    return event;
  }
  event.base = keycode_character(k.keysym.sym);
  event.key = event.base;
  if (auto text = take_text()) event.key = {keys::LogicalKey::Kind::character, std::move(*text)};
  return event;
}

class SdlLoop final : public SdlEvents {
 public:
  explicit SdlLoop(std::uint32_t wake_type) : channel_(std::make_shared<WakeChannel>(wake_type)) {}
  ~SdlLoop() override {
    channel_->close();
    end_video();
  }

  window::WakeProxy proxy() override { return window::WakeProxy(channel_); }

  std::optional<window::LoopEvent> poll() override {
    if (auto event = take_pending()) return event;
    SDL_Event e;
    while (SDL_PollEvent(&e) == 1) {
      if (auto event = translate(e)) return event;
      if (auto event = take_pending()) return event;
    }
    return std::nullopt;
  }

  std::optional<window::LoopEvent> wait(std::optional<Instant> deadline) override {
    while (true) {
      if (auto event = poll()) return event;
      const auto now = window::Clock::now();
      if (deadline && now >= *deadline) return std::nullopt;
      if (shown_windows.load(std::memory_order_acquire) > 0) {
        SDL_Event e;
        int got = 0;
        if (deadline) {
          // Rounded up, so that the loop never wakes before its deadline only to wait again.
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
          got = SDL_WaitEventTimeout(&e, static_cast<int>(std::min<long long>(left, 1 << 30)));
        } else {
          got = SDL_WaitEvent(&e);
        }
        if (got == 1) {
          if (auto event = translate(e)) return event;
          if (auto event = take_pending()) return event;
        } else if (deadline && window::Clock::now() >= *deadline) {
          return std::nullopt;
        }
      } else {
        channel_->wait(deadline);
      }
    }
  }

  std::vector<window::Monitor> monitors() override {
    std::vector<window::Monitor> out;
    const int count = SDL_GetNumVideoDisplays();
    const double scale = display_scale();
    for (int i = 0; i < count; ++i) {
      SDL_Rect bounds{};
      if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
      window::Monitor m;
      if (const char* name = SDL_GetDisplayName(i)) m.name = name;
      m.id = static_cast<std::uint32_t>(i);
      m.x = bounds.x;
      m.y = bounds.y;
      m.width = static_cast<std::uint32_t>(std::max(bounds.w, 0));
      m.height = static_cast<std::uint32_t>(std::max(bounds.h, 0));
      m.scale = scale;
      out.push_back(std::move(m));
    }
    return out;
  }

  std::optional<std::size_t> primary_monitor() override {
    if (SDL_GetNumVideoDisplays() > 0) return 0;
    return std::nullopt;
  }

 private:
  std::optional<window::LoopEvent> translate(const SDL_Event& e) {
    using K = WindowEvent::Kind;
    if (e.type == channel_->type) {
      WakeEvent wake;
      wake.kind = static_cast<WakeEvent::Kind>(e.user.code);
      wake.slot = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(e.user.data1));
      wake.payload = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(e.user.data2));
      return wake;
    }
    window::WindowEventRecord record;
    switch (e.type) {
      case SDL_WINDOWEVENT: {
        auto kind = window_event_kind(e.window);
        if (!kind) return std::nullopt;
        record.id = e.window.windowID;
        record.event.kind = *kind;
        record.event.x = e.window.data1;
        record.event.y = e.window.data2;
        if (backend() == Backend::wayland) {
          if (*kind == K::resized) return wayland_resize(std::move(record));
          if (*kind == K::scale_changed) wayland_scale.store(pixel_ratio(record.id), std::memory_order_release);
        }
        return record;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        record.id = e.key.windowID;
        record.event = key_event(e.key);
        record.native_time = event_time(e.key.timestamp);
        return record;
      case SDL_TEXTINPUT:
        // Text that no key press took: the input method committed it.
        record.id = e.text.windowID;
        record.event.kind = K::input_method;
        record.event.text = e.text.text;
        record.event.committed = true;
        record.native_time = event_time(e.text.timestamp);
        return record;
      case SDL_TEXTEDITING:
        record.id = e.edit.windowID;
        record.event.kind = K::input_method;
        record.event.text = e.edit.text;
        record.event.cursor = e.edit.start;
        record.native_time = event_time(e.edit.timestamp);
        return record;
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        // A finger comes in shares of the window's size.
        SDL_Window* touched = SDL_GetWindowFromID(e.tfinger.windowID);
        if (touched == nullptr) return std::nullopt;
        int width = 0;
        int height = 0;
        SDL_GetWindowSizeInPixels(touched, &width, &height);
        record.id = e.tfinger.windowID;
        record.event = WindowEvent{K::touch, static_cast<std::int32_t>(std::lround(e.tfinger.x * static_cast<float>(width))),
                                   static_cast<std::int32_t>(std::lround(e.tfinger.y * static_cast<float>(height)))};
        record.event.finger = static_cast<std::uint64_t>(e.tfinger.fingerId);
        record.event.phase = e.type == SDL_FINGERDOWN ? 0 : e.type == SDL_FINGERMOTION ? 1 : 2;
        record.native_time = event_time(e.tfinger.timestamp);
        return record;
      }
      case SDL_MOUSEMOTION:
        // SDL also reports a finger as the mouse; the touch events above carry it.
        if (e.motion.which == SDL_TOUCH_MOUSEID) return std::nullopt;
        record.id = e.motion.windowID;
        {
          const double ratio = pixel_ratio(e.motion.windowID);
          record.event = WindowEvent{K::cursor_moved, to_pixels(e.motion.x, ratio), to_pixels(e.motion.y, ratio)};
        }
        record.native_time = event_time(e.motion.timestamp);
        return record;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (e.button.which == SDL_TOUCH_MOUSEID) return std::nullopt;
        record.id = e.button.windowID;
        {
          const double ratio = pixel_ratio(e.button.windowID);
          record.event = WindowEvent{K::mouse_button, to_pixels(e.button.x, ratio), to_pixels(e.button.y, ratio)};
        }
        record.event.button = e.button.button;
        record.event.pressed = e.button.state == SDL_PRESSED;
        record.event.modifiers = modifiers_of(SDL_GetModState());
        record.native_time = event_time(e.button.timestamp);
        return record;
      case SDL_MOUSEWHEEL: {
        // X11 reports wheels (touchpads among them) in lines; the precise deltas keep fractions.
        const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0F : 1.0F;
        record.id = e.wheel.windowID;
        const double ratio = pixel_ratio(e.wheel.windowID);
        record.event = WindowEvent{K::mouse_wheel, to_pixels(e.wheel.mouseX, ratio), to_pixels(e.wheel.mouseY, ratio)};
        record.event.dx = e.wheel.preciseX * flip;
        record.event.dy = e.wheel.preciseY * flip;
        record.event.lines = true;
        record.native_time = event_time(e.wheel.timestamp);
        return record;
      }
      case SDL_DROPBEGIN:
        drop_paths_.clear();
        return std::nullopt;
      case SDL_DROPFILE: {
        // SDL reports no hover on X11: each file hovers as it arrives, and all drop together at
        // the end of the drop.
        record.id = e.drop.windowID;
        record.event.kind = K::file_hovered;
        if (e.drop.file) {
          record.event.text = e.drop.file;
          SDL_free(e.drop.file);
        }
        drop_paths_.push_back(record.event.text);
        if (e.drop.windowID != 0) drop_window_ = e.drop.windowID;
        return record;
      }
      case SDL_DROPCOMPLETE:
        for (std::string& path : std::exchange(drop_paths_, {})) {
          window::WindowEventRecord dropped;
          dropped.id = e.drop.windowID != 0 ? e.drop.windowID : drop_window_;
          dropped.event.kind = K::file_dropped;
          dropped.event.text = std::move(path);
          pending_.push_back(std::move(dropped));
        }
        return std::nullopt;
      default:
        // SDL_QUIT among them: the hosts decide when the app ends.
        return std::nullopt;
    }
  }

  // SDL's Wayland backend reports sizes in logical units; the hosts size surfaces and lay out in
  // pixels over the scale. A window whose output scale changed (it entered another output, or
  // its first) is told of the new scale before the size it comes with.
  std::optional<window::LoopEvent> wayland_resize(window::WindowEventRecord record) {
    SDL_Window* window = SDL_GetWindowFromID(record.id);
    if (window == nullptr) return record;
    int pw = 0;
    int ph = 0;
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    record.event.x = pw;
    record.event.y = ph;
    const double ratio = pixel_ratio(record.id);
    if (wayland_scale.exchange(ratio, std::memory_order_acq_rel) == ratio) return record;
    window::WindowEventRecord scale = record;
    scale.event = WindowEvent{};
    scale.event.kind = WindowEvent::Kind::scale_changed;
    pending_.push_back(std::move(record));
    return scale;
  }

  std::optional<window::LoopEvent> take_pending() {
    if (pending_.empty()) return std::nullopt;
    window::LoopEvent event = std::move(pending_.front());
    pending_.pop_front();
    return event;
  }

  std::shared_ptr<WakeChannel> channel_;
  std::deque<window::WindowEventRecord> pending_;  // events one SDL event gave beyond its first
  std::vector<std::string> drop_paths_;             // the files of the drop in progress
  std::uint32_t drop_window_ = 0;
};

}  // namespace

BackendChoice choose_backend(bool x_display, bool wayland_named, const char* chosen) {
  const Backend fallback = x_display || !wayland_named ? Backend::x11 : Backend::wayland;
  if (chosen == nullptr || *chosen == '\0') return {fallback, {}};
  const std::string_view wanted(chosen);
  if (wanted == "x11") {
    if (x_display) return {Backend::x11, {}};
    return {fallback, "no X display is named (DISPLAY is not set)"};
  }
  if (wanted == "wayland") {
    if (wayland_named) return {Backend::wayland, {}};
    return {fallback, "no Wayland display is named (WAYLAND_DISPLAY is not set)"};
  }
  return {fallback, "expected \"x11\" or \"wayland\""};
}

Backend backend() {
  static const Backend chosen = [] {
    const char* wanted = std::getenv("KIVRA_WINDOW_BACKEND");
    const auto session = ::platform::desktop_session::current();
    const auto choice = choose_backend(session.x_display, !session.wayland.empty(), wanted);
    if (!choice.ignored.empty()) {
      BASE_WARN("kivra::window", "KIVRA_WINDOW_BACKEND is not followed", {"value", std::string(wanted)},
                {"reason", choice.ignored});
    }
    return choice.backend;
  }();
  return chosen;
}

namespace {
bool socket_at(const char* path);

// The compositor's socket: WAYLAND_DISPLAY as a path, or a name in XDG_RUNTIME_DIR.
bool wayland_socket_there() {
  const std::string name = ::platform::desktop_session::current().wayland;
  if (name.empty()) return false;
  if (name.front() == '/') return socket_at(name.c_str());
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != '\0' && socket_at((std::string(runtime) + "/" + name).c_str());
}
}  // namespace

bool display_session() {
  if (backend() == Backend::wayland) return wayland_socket_there();
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  return ::platform::x11::display_reachable();
}

double display_scale() {
  if (backend() == Backend::wayland) return wayland_scale.load(std::memory_order_acquire);
  if (auto dpi = ::platform::x11::xft_dpi()) return *dpi / 96.0;
  return 1.0;
}

double pixel_ratio(std::uint32_t id) {
  if (backend() != Backend::wayland) return 1.0;
  SDL_Window* window = SDL_GetWindowFromID(id);
  if (window == nullptr) return 1.0;
  int w = 0;
  int h = 0;
  int pw = 0;
  int ph = 0;
  SDL_GetWindowSize(window, &w, &h);
  SDL_GetWindowSizeInPixels(window, &pw, &ph);
  return w > 0 && pw > 0 ? static_cast<double>(pw) / w : 1.0;
}

void note_shown_window(int change) { shown_windows.fetch_add(change, std::memory_order_acq_rel); }

bool session_bus_known(const char* address, const char* runtime_dir, bool (*bus_socket_exists)(const char* path)) {
  if (address != nullptr && *address != '\0') return true;
  if (runtime_dir == nullptr || *runtime_dir == '\0') return false;
  return bus_socket_exists((std::string(runtime_dir) + "/bus").c_str());
}

namespace {
bool socket_at(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISSOCK(info.st_mode);
}
}  // namespace

std::expected<void, SdlError> start_video() {
  // SDL's input-method support opens the session bus. With none known, libdbus would autolaunch
  // one: it forks this many-threaded process and the child runs code that is unsafe after a
  // fork (it allocates), which can deadlock it while the loop waits for the child's answer
  // forever. Such a session has no input method on the bus to find, so SDL is told there is
  // none; the variable stays set, so that later users of the bus (and children) do not
  // autolaunch one either.
  if (!session_bus_known(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"), socket_at))
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  // The chosen backend only (a console's KMS/DRM would be another session; an SDL_VIDEODRIVER
  // meant for other programs does not choose it), SDL leaves SIGINT and SIGTERM to the app, and
  // the screen saver keeps working while Kivra windows are open.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, backend() == Backend::wayland ? "wayland" : "x11", SDL_HINT_OVERRIDE);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    return std::unexpected(SdlError{SdlFailure::no_display, SDL_GetError()});
  }
  // Drops come over Kivra's own XDND target (platform/drop_x11): with SDL's drop events off
  // before the first window, SDL marks no window XdndAware and its drop events never come.
  for (const Uint32 type : {SDL_DROPFILE, SDL_DROPTEXT, SDL_DROPBEGIN, SDL_DROPCOMPLETE}) SDL_EventState(type, SDL_DISABLE);
  return {};
}

void end_video() { SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS); }

std::expected<std::unique_ptr<SdlEvents>, SdlError> open_sdl_events() {
  if (loop_made.exchange(true)) {
    return std::unexpected(SdlError{SdlFailure::build_failed, "an event loop was already made in this process"});
  }
  if (auto started = start_video(); !started) return std::unexpected(started.error());
  const std::uint32_t type = SDL_RegisterEvents(1);
  if (type == static_cast<std::uint32_t>(-1)) {
    end_video();
    return std::unexpected(SdlError{SdlFailure::build_failed, "no user event type is left"});
  }
  return std::make_unique<SdlLoop>(type);
}

}  // namespace kivra::window
