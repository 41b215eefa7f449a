#include "platform/x11_connection.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "platform/process_state.hpp"
#include "platform/x11_display.hpp"

namespace platform::x11 {

std::atomic<::Display*> g_session{nullptr};

std::atomic<std::uint64_t> g_serials{0};

namespace {

std::mutex g_errors_lock;
std::map<::Display*, int> g_errors;  // guarded by g_errors_lock; connections with a trap

int on_error(::Display* display, XErrorEvent* error) {
  std::lock_guard lock(g_errors_lock);
  auto found = g_errors.find(display);
  if (found != g_errors.end() && found->second == 0) found->second = error->error_code;
  return 0;
}

struct Name {
  std::uint16_t virtual_key;
  const char* xkb;
};

// macOS virtual key codes by the position of their key on a PC keyboard.
constexpr Name kNames[] = {
    {0, "AC01"},   {1, "AC02"},   {2, "AC03"},   {3, "AC04"},   {4, "AC06"},   {5, "AC05"},
    {6, "AB01"},   {7, "AB02"},   {8, "AB03"},   {9, "AB04"},   {10, "LSGT"},  {11, "AB05"},
    {12, "AD01"},  {13, "AD02"},  {14, "AD03"},  {15, "AD04"},  {16, "AD06"},  {17, "AD05"},
    {18, "AE01"},  {19, "AE02"},  {20, "AE03"},  {21, "AE04"},  {22, "AE06"},  {23, "AE05"},
    {24, "AE12"},  {25, "AE09"},  {26, "AE07"},  {27, "AE11"},  {28, "AE08"},  {29, "AE10"},
    {30, "AD12"},  {31, "AD09"},  {32, "AD07"},  {33, "AD11"},  {34, "AD08"},  {35, "AD10"},
    {36, "RTRN"},  {37, "AC09"},  {38, "AC07"},  {39, "AC11"},  {40, "AC08"},  {41, "AC10"},
    {42, "BKSL"},  {43, "AB08"},  {44, "AB10"},  {45, "AB06"},  {46, "AB07"},  {47, "AB09"},
    {48, "TAB"},   {49, "SPCE"},  {50, "TLDE"},  {51, "BKSP"},  {53, "ESC"},   {54, "RWIN"},
    {55, "LWIN"},  {56, "LFSH"},  {57, "CAPS"},  {58, "LALT"},  {59, "LCTL"},  {60, "RTSH"},
    {61, "RALT"},  {62, "RCTL"},  {64, "FK17"},  {65, "KPDL"},  {67, "KPMU"},  {69, "KPAD"},
    {71, "NMLK"},  {72, "VOL+"},  {73, "VOL-"},  {74, "MUTE"},  {75, "KPDV"},  {76, "KPEN"},
    {78, "KPSU"},  {79, "FK18"},  {80, "FK19"},  {81, "KPEQ"},  {82, "KP0"},   {83, "KP1"},
    {84, "KP2"},   {85, "KP3"},   {86, "KP4"},   {87, "KP5"},   {88, "KP6"},   {89, "KP7"},
    {90, "FK20"},  {91, "KP8"},   {92, "KP9"},   {96, "FK05"},  {97, "FK06"},  {98, "FK07"},
    {99, "FK03"},  {100, "FK08"}, {101, "FK09"}, {103, "FK11"}, {105, "FK13"}, {106, "FK16"},
    {107, "FK14"}, {109, "FK10"}, {111, "FK12"}, {113, "FK15"}, {114, "INS"},  {115, "HOME"},
    {116, "PGUP"}, {117, "DELE"}, {118, "FK04"}, {119, "END"},  {120, "FK02"}, {121, "PGDN"},
    {122, "FK01"}, {123, "LEFT"}, {124, "RGHT"}, {125, "DOWN"}, {126, "UP"},
};

struct Posted {
  std::uint8_t keycode;
  bool down;
  std::chrono::steady_clock::time_point at;
};
std::mutex g_posted_lock;
std::deque<Posted> g_posted;  // guarded by g_posted_lock
bool g_posted_down[256] = {};  // guarded by g_posted_lock

std::mutex g_lost_lock;
std::function<void()> g_lost;  // guarded by g_lost_lock
bool g_lost_reported = false;  // guarded by g_lost_lock

// Runs the process's lost handler, once for the process, on the calling thread.
void report_lost() {
  std::function<void()> lost;
  {
    std::lock_guard lock(g_lost_lock);
    if (g_lost_reported || !g_lost) return;
    g_lost_reported = true;
    lost = g_lost;
  }
  lost();
}

int on_io_error(::Display*) {
  report_lost();
  // Returning would let Xlib exit(1); the process's own exit, already begun, ends this thread.
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The connection held for the session (hold_display_session). No request is ever sent on it, so
// its server's hang-up can be read from its socket without an Xlib call; it stays open (and
// reachable) for good, so that its descriptor cannot be taken by another file.
std::mutex g_session_lock;

bool session_lost() {
  ::Display* session = g_session.load(std::memory_order_acquire);
  return session != nullptr && connection_lost(session);
}

}  // namespace

void DisplayClose::operator()(::Display* display) const {
  if (display) XCloseDisplay(display);
}

base::Result<DisplayPtr> open_display() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(on_error);
  });
  // A server that took the lost session's display number is not this process's session.
  if (session_lost()) {
    report_lost();
    return std::unexpected(base::Report("the X session is over: its display went away"));
  }
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return std::unexpected(base::Report("no X display: DISPLAY is not set"));
  DisplayPtr display(XOpenDisplay(name));
  if (!display) return std::unexpected(base::Report(std::string("cannot open X display ") + name));
  return display;
}

bool hold_display_session() {
  std::lock_guard lock(g_session_lock);
  if (g_session.load(std::memory_order_acquire) != nullptr) return true;
  auto display = open_display();
  if (!display) return false;
  g_session.store(display->release(), std::memory_order_release);
  return true;
}

// Through the thread's kept connection: the app's permission sync asks every second, and a
// fresh connection each time costs the server a client's set-up.
bool display_reachable() { return kept_display().has_value(); }

// Also kept: a display without XTest is asked again at every permission check.
bool event_posting_available() {
  auto kept = kept_display();
  if (!kept) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(kept->display, &event_base, &error_base, &major, &minor) == True;
}

void on_display_lost(std::function<void()> lost) {
  {
    std::lock_guard lock(g_lost_lock);
    g_lost = std::move(lost);
  }
  static std::once_flag once;
  std::call_once(once, [] { XSetIOErrorHandler(on_io_error); });
}

ErrorTrap::ErrorTrap(::Display* display) : display_(display) {
  // The handler is the process's: a library that put back the one it found (SDL, as its video
  // quits, restores Xlib's default, which ends the process on any error) loses it here again.
  XSetErrorHandler(on_error);
  std::lock_guard lock(g_errors_lock);
  g_errors[display_] = 0;
}

ErrorTrap::~ErrorTrap() {
  std::lock_guard lock(g_errors_lock);
  g_errors.erase(display_);
}

int ErrorTrap::sync() {
  XSync(display_, False);
  std::lock_guard lock(g_errors_lock);
  int code = 0;
  std::swap(code, g_errors[display_]);
  return code;
}

void ErrorTrap::clear() {
  std::lock_guard lock(g_errors_lock);
  g_errors[display_] = 0;
}

bool connection_lost(::Display* display) {
  // A closed socket reads as its peer's hang-up even while a last event waits unread before it.
  pollfd p{ConnectionNumber(display), POLLRDHUP, 0};
  int ready;
  do {
    ready = poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool next_event(::Display* display, XEvent& event, int wait_ms) {
  if (XPending(display) == 0) {
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    (void)base::file::poll_restarting(std::span(&p, 1), wait_ms);
    return false;
  }
  XNextEvent(display, &event);
  return true;
}

namespace {

// Connections whose server went away: Xlib cannot close them, so they stay allocated (and
// reachable) for good; only their sockets are closed.
std::mutex g_abandoned_lock;
auto* g_abandoned = new std::vector<::Display*>();  // guarded by g_abandoned_lock

struct ThreadDisplay {
  std::string name;  // the DISPLAY it was opened for
  DisplayPtr display;
  std::unique_ptr<ErrorTrap> trap;
  std::uint64_t serial = 0;

  void drop() {
    trap.reset();
    if (display && connection_lost(display.get())) {
      ::Display* lost = display.release();
      close(ConnectionNumber(lost));
      std::lock_guard lock(g_abandoned_lock);
      g_abandoned->push_back(lost);
    }
    display.reset();
  }
  ~ThreadDisplay() { drop(); }
};

thread_local ThreadDisplay t_display;

}  // namespace

base::Result<KeptDisplay> kept_display() {
  ThreadDisplay& kept = t_display;
  const char* name = std::getenv("DISPLAY");
  if (kept.display && (!name || kept.name != name || connection_lost(kept.display.get()))) kept.drop();
  if (!kept.display) {
    auto display = open_display();
    if (!display) return std::unexpected(display.error());
    kept.name = name;
    kept.display = std::move(*display);
    kept.trap = std::make_unique<ErrorTrap>(kept.display.get());
    kept.serial = ++g_serials;
  }
  kept.trap->clear();
  return KeptDisplay{kept.display.get(), kept.trap.get(), kept.serial};
}

std::optional<std::string_view> xkb_name_of(std::uint16_t virtual_key) {
  for (const Name& n : kNames) {
    if (n.virtual_key == virtual_key) return n.xkb;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> virtual_key_of(std::string_view xkb_name) {
  for (const Name& n : kNames) {
    if (xkb_name == n.xkb) return n.virtual_key;
  }
  return std::nullopt;
}

KeyNames::KeyNames(::Display* display) {
  XkbDescPtr xkb = XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd);
  if (!xkb) return;
  if (XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
      const char* raw = xkb->names->keys[kc].name;
      const std::string_view name(raw, strnlen(raw, XkbKeyNameLength));
      std::memcpy(names_[kc], raw, std::min<std::size_t>(name.size(), 4));
      if (auto code = platform::x11::virtual_key_of(name)) {
        by_keycode_[kc] = *code;
        if (!by_virtual_key_[*code]) by_virtual_key_[*code] = static_cast<std::uint8_t>(kc);
      }
    }
  }
  int found = 0;
  for (int kc = xkb->max_key_code; kc >= xkb->min_key_code && found < 2; --kc) {
    if (XkbKeyNumSyms(xkb, kc) == 0 && !by_keycode_[kc]) spare_[found++] = static_cast<std::uint8_t>(kc);
  }
  XkbFreeKeyboard(xkb, 0, True);
}

std::optional<std::uint8_t> KeyNames::keycode_of(std::uint16_t virtual_key) const {
  return virtual_key < 128 ? by_virtual_key_[virtual_key] : std::nullopt;
}

std::optional<std::uint16_t> KeyNames::virtual_key_of(std::uint8_t keycode) const {
  return by_keycode_[keycode];
}

std::optional<std::uint8_t> KeyNames::spare(int index) const { return spare_[index]; }

std::optional<std::uint8_t> KeyNames::keycode_named(std::string_view xkb_name) const {
  if (xkb_name.empty() || xkb_name.size() > 4) return std::nullopt;
  for (int kc = 1; kc < 256; ++kc) {
    if (std::string_view(names_[kc], strnlen(names_[kc], 4)) == xkb_name) return static_cast<std::uint8_t>(kc);
  }
  return std::nullopt;
}

int grab_key_chord(::Display* d, ErrorTrap& trap, Window root, std::uint8_t keycode, unsigned modifiers,
                   bool sync_keyboard) {
  trap.sync();
  std::size_t made = 0;
  for (unsigned lock : lock_variants) {
    XGrabKey(d, keycode, modifiers | lock, root, False, GrabModeAsync, sync_keyboard ? GrabModeSync : GrabModeAsync);
    if (const int error = trap.sync(); error != 0) {
      for (std::size_t i = 0; i < made; ++i) XUngrabKey(d, keycode, modifiers | lock_variants[i], root);
      trap.sync();
      return error;
    }
    ++made;
  }
  return 0;
}

void ungrab_key_chord(::Display* d, Window root, std::uint8_t keycode, unsigned modifiers) {
  for (unsigned lock : lock_variants) XUngrabKey(d, keycode, modifiers | lock, root);
}

unsigned without_locks(unsigned state) { return state & 0xFFu & ~(LockMask | Mod2Mask); }

void note_synthetic(std::uint8_t keycode, bool down) {
  std::lock_guard lock(g_posted_lock);
  g_posted.push_back({keycode, down, std::chrono::steady_clock::now()});
  g_posted_down[keycode] = down;
}

bool posted_down(std::uint8_t keycode) {
  std::lock_guard lock(g_posted_lock);
  return g_posted_down[keycode];
}

bool take_synthetic(std::uint8_t keycode, bool down) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(g_posted_lock);
  while (!g_posted.empty() && now - g_posted.front().at > std::chrono::seconds(2)) {
    g_posted.pop_front();
  }
  for (auto it = g_posted.begin(); it != g_posted.end(); ++it) {
    if (it->keycode == keycode && it->down == down) {
      g_posted.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<std::string> text_property(::Display* d, Window w, Atom property, Atom type) {
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &format, &n, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::string text(reinterpret_cast<char*>(data), n);
  XFree(data);
  if (actual == None || format != 8) return std::nullopt;
  return text;
}

std::optional<long> cardinal(::Display* d, Window w, Atom property, Atom type) {
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actual, &format, &n, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<long> value;
  if (n == 1 && format == 32) value = *reinterpret_cast<long*>(data);
  XFree(data);
  return value;
}

}  // namespace platform::x11
