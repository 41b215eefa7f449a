#include "marvex_capture/window_log.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>

#include "base/sat_cast.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "capture_core/screencast_source.hpp"
#include "marvex_capture/frontmost.hpp"
#include "marvex_capture/log.hpp"
#include "platform/x11_pointer.hpp"
#include "platform/x11_screen.hpp"

namespace marvex_capture::window_log {

namespace {

namespace x11 = ::platform::x11;

constexpr std::int32_t kDockLayer = 20;
constexpr std::int32_t kMenubarLayer = 24;
constexpr std::int32_t kTopLayer = 101;

// Owner names of the system's own windows. The dock and menu bar are the macOS names; no Linux
// program is named so, so on Linux they match nothing.
constexpr std::string_view kDockOwner = "Dock";
constexpr std::string_view kMenubarOwner = "Menubar";
// The owners of password, authentication and notification prompts, in lower case, compared with a
// window's owner name (on Linux its WM_CLASS class) and its GTK application id. The one list of
// them: the capture session leaves their windows out and drops the frames that may show them,
// and the input record skips presses on them.
constexpr std::string_view kPromptOwners[] = {
    // macOS
    "securityagent", "usernotificationcenter",
    // polkit authentication agents
    "polkit-gnome-authentication-agent-1", "polkit-kde-authentication-agent-1",
    "polkit-mate-authentication-agent-1", "lxpolkit",
    // the GNOME keyring's prompter (its class, then its application ids)
    "gcr-prompter", "org.gnome.keyring.systemprompter", "org.gnome.keyring.privateprompter",
    // GnuPG's pinentry windows
    "pinentry", "pinentry-gtk-2", "pinentry-gtk", "pinentry-gnome3", "pinentry-qt", "pinentry-qt5",
    // ssh's passphrase askers
    "ssh-askpass", "x11-ssh-askpass", "ssh-askpass-gnome", "gnome-ssh-askpass", "ksshaskpass",
    // KDE Wallet's prompt, shown by its daemon
    "kwalletd", "kwalletd5", "kwalletd6", "org.kde.kwalletd5", "org.kde.kwalletd6"};

bool is_prompt_owner(std::string_view name) {
  if (name.empty()) return false;
  const std::string lower = base::unicode::ascii_lower(name);
  return std::find(std::begin(kPromptOwners), std::end(kPromptOwners), lower) != std::end(kPromptOwners);
}

bool overlaps(double x, double y, double width, double height, const Rect& r) {
  return x < r.x + r.width && x + width > r.x && y < r.y + r.height && y + height > r.y;
}

bool is_dock(const RawWindow& w) { return w.layer == kDockLayer && w.owner_name == kDockOwner; }

// The window with the dock's bounds standing in for its own; none for a dock without them.
std::optional<RawWindow> placed(const RawWindow& w, const std::optional<Rect>& dock) {
  if (!is_dock(w)) return w;
  if (!dock) return std::nullopt;
  RawWindow out = w;
  out.x = dock->x;
  out.y = dock->y;
  out.width = dock->width;
  out.height = dock->height;
  return out;
}

bool visible_on(const RawWindow& w, const Rect& display) {
  return w.height >= 16 && w.width >= 24 && w.alpha > 0.01 && overlaps(w.x, w.y, w.width, w.height, display);
}

std::int32_t rounded(double value) { return base::sat_cast<std::int32_t>(std::round(value)); }

RawWindow raw_of(const x11::ScreenWindow& w) {
  return {w.app_class, w.title, w.frame.x, w.frame.y, w.frame.width, w.frame.height, w.opacity, w.id,
          w.pid.value_or(0), w.layer, w.application_id};
}

// The viewable windows, front to back: the unmanaged ones (topmost first), then the window
// manager's list from its top. Empty without a display.
std::vector<x11::ScreenWindow> listed_windows() {
  std::vector<x11::ScreenWindow> out;
  auto screen = x11::read_screen();
  if (!screen) return out;
  for (auto it = screen->unmanaged.rbegin(); it != screen->unmanaged.rend(); ++it) out.push_back(std::move(*it));
  for (auto it = screen->windows.rbegin(); it != screen->windows.rend(); ++it) {
    if (it->viewable) out.push_back(std::move(*it));
  }
  return out;
}

bool normal_type(const x11::ScreenWindow& w) { return w.type.empty() || w.type == "_NET_WM_WINDOW_TYPE_NORMAL"; }

// The Linux reading of an application's identity, a guess kept in this one place: its bundle id
// is the GTK application id of its windows, else their WM_CLASS class; it is a regular
// application when it owns a normal window (macOS: the regular activation policy).
AppMeta app_meta_of(std::int32_t pid, const std::vector<x11::ScreenWindow>& listed) {
  AppMeta meta;
  bool found = false;
  for (const x11::ScreenWindow& w : listed) {
    if (w.pid.value_or(0) != pid) continue;
    if (!found || (!meta.bundle_id && w.application_id)) {
      if (w.application_id) {
        meta.bundle_id = w.application_id;
      } else if (!meta.bundle_id && !w.app_class.empty()) {
        meta.bundle_id = w.app_class;
      }
    }
    found = true;
    if (normal_type(w) && !w.override_redirect) meta.regular = true;
  }
  return meta;
}

std::int32_t own_pid() { return static_cast<std::int32_t>(::getpid()); }

}  // namespace

std::vector<RawWindow> raw_windows() {
  std::vector<RawWindow> out;
  for (const x11::ScreenWindow& w : listed_windows()) out.push_back(raw_of(w));
  return out;
}

bool is_own_chrome(const RawWindow& window, std::int32_t own, const std::vector<std::uint32_t>& excluded) {
  if (std::find(excluded.begin(), excluded.end(), window.number) != excluded.end()) return true;
  return window.owner_pid == own && window.layer != 0;
}

std::vector<model::WindowEntry> filter_windows(const std::vector<RawWindow>& windows, const Rect& display,
                                               std::int32_t own, const std::vector<std::uint32_t>& excluded,
                                               std::optional<std::int32_t> frontmost,
                                               const std::optional<Rect>& dock, const AppLookup& app) {
  // The windows as they stand on the display: own chrome, hidden ones and a dock without its
  // bounds are out.
  std::vector<std::optional<RawWindow>> shown;
  shown.reserve(windows.size());
  for (const RawWindow& w : windows) {
    auto at = placed(w, dock);
    if (at && (is_own_chrome(*at, own, excluded) || !visible_on(*at, display))) at.reset();
    shown.push_back(std::move(at));
  }

  // The front window of the frontmost application: its first window on layer 0, else its
  // largest floating one (the later of equal ones).
  std::optional<std::size_t> front;
  if (frontmost) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] && shown[i]->owner_pid == *frontmost && shown[i]->layer == 0) {
        front = i;
        break;
      }
    }
    double largest = -1;
    for (std::size_t i = 0; i < shown.size() && !front; ++i) {
      const auto& w = shown[i];
      if (!w || w->owner_pid != *frontmost || w->layer < 1 || w->layer > kTopLayer) continue;
      if (w->width * w->height >= largest) largest = w->width * w->height;
    }
    for (std::size_t i = 0; i < shown.size() && largest >= 0; ++i) {
      const auto& w = shown[i];
      if (!w || w->owner_pid != *frontmost || w->layer < 1 || w->layer > kTopLayer) continue;
      if (w->width * w->height == largest) front = i;  // equal areas: the later one
    }
  }

  std::vector<model::WindowEntry> out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (!shown[i]) continue;
    const RawWindow& w = *shown[i];
    const AppMeta meta = app(w.owner_pid);
    const bool system_bar = is_dock(w) || (w.layer == kMenubarLayer && w.owner_name == kMenubarOwner);
    const bool floating_kept = w.layer >= 1 && w.layer <= kTopLayer &&
                               (meta.regular || (frontmost && w.owner_pid == *frontmost));
    if (w.layer != 0 && !system_bar && !floating_kept) continue;
    model::WindowEntry entry;
    entry.id = w.number;
    entry.app = w.owner_name;
    entry.bundle_id = meta.bundle_id;
    entry.regular = meta.regular;
    entry.title = w.name;
    entry.bounds = {rounded(w.x - display.x), rounded(w.y - display.y), rounded(w.width), rounded(w.height)};
    entry.layer = w.layer;
    entry.frontmost = front == i;
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<model::WindowEntry> snapshot(const Rect& display, const std::optional<Rect>& dock,
                                         const std::vector<std::uint32_t>& excluded, AppCache& cache) {
  const auto listed = listed_windows();
  std::vector<RawWindow> windows;
  windows.reserve(listed.size());
  for (const x11::ScreenWindow& w : listed) windows.push_back(raw_of(w));
  const auto frontmost = capture::platform::frontmost_external_pid();
  const AppLookup lookup = [&](std::int32_t pid) {
    auto it = cache.find(pid);
    if (it == cache.end()) it = cache.emplace(pid, app_meta_of(pid, listed)).first;
    return it->second;
  };
  return filter_windows(windows, display, own_pid(), excluded, frontmost, dock, lookup);
}

std::vector<model::WindowEntry> merge_toplevels(std::vector<model::WindowEntry> entries,
                                                const std::vector<::platform::wayland_toplevels::Window>& listed) {
  const auto same = [](const model::WindowEntry& e, const ::platform::wayland_toplevels::Window& w) {
    return e.title == w.title && !w.app_id.empty() && (e.app == w.app_id || e.bundle_id == w.app_id);
  };
  for (auto& e : entries) e.frontmost = false;
  for (const auto& w : listed) {
    const auto x = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return same(e, w); });
    if (x != entries.end()) {
      x->frontmost = w.activated;
      continue;
    }
    if (w.minimized) continue;
    model::WindowEntry entry;
    entry.id = w.id;
    entry.app = w.app_id;
    if (!w.app_id.empty()) entry.bundle_id = w.app_id;
    entry.title = w.title;
    entry.frontmost = w.activated;
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool is_system_prompt(const RawWindow& window) {
  return is_prompt_owner(window.owner_name) || (window.app_id && is_prompt_owner(*window.app_id));
}

std::vector<std::uint32_t> system_prompts_over(const std::vector<RawWindow>& windows, const Rect& rect) {
  std::vector<std::uint32_t> out;
  for (const RawWindow& w : windows) {
    if (is_system_prompt(w) && w.alpha > 0.01 && overlaps(w.x, w.y, w.width, w.height, rect)) out.push_back(w.number);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<Rect> dock_rect_in(const Rect& display, const std::vector<Screen>& screens) {
  constexpr double kMinGap = 8;
  for (const Screen& s : screens) {
    const Rect& f = s.frame;
    if (std::abs(f.x - display.x) >= 1 || std::abs(f.y - display.y) >= 1 || std::abs(f.width - display.width) >= 1 ||
        std::abs(f.height - display.height) >= 1) {
      continue;
    }
    const Rect& v = s.visible;
    const double below = (f.y + f.height) - (v.y + v.height);
    if (below >= kMinGap) return Rect{f.x, v.y + v.height, f.width, below};
    const double left = v.x - f.x;
    if (left >= kMinGap) return Rect{f.x, v.y, left, v.height};
    const double right = (f.x + f.width) - (v.x + v.width);
    if (right >= kMinGap) return Rect{v.x + v.width, v.y, right, v.height};
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Rect> dock_rect(const Rect& display) {
  std::vector<Screen> screens;
  if (auto screen = x11::read_screen()) {
    for (const x11::Monitor& m : screen->monitors) {
      screens.push_back({{m.frame.x, m.frame.y, m.frame.width, m.frame.height},
                         {m.visible.x, m.visible.y, m.visible.width, m.visible.height}});
    }
  }
  return dock_rect_in(display, screens);
}

bool ActivityLog::push_windows(std::uint64_t t, std::vector<model::WindowEntry> entries) {
  if (!windows.empty() && windows.back().windows == entries) return false;
  windows.push_back({t, std::move(entries)});
  return true;
}

struct WindowLogger::Shared {
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable wake;
  std::optional<ActivityLog> result;  // set by the thread as it ends
};

namespace {

// While a screen cast that gives the pointer as metadata runs (a Wayland desktop), that metadata
// places the pointer, as it places the bitmap drawn into the movie: XWayland knows the pointer
// only over its own windows, and a starved compositor's first metadata can lag behind it, so the
// two would disagree. None until the cast has said, and while the pointer is off the cast.
std::optional<std::pair<double, double>> pointer_now(x11::PointerReader& pointer) {
  namespace cast = capture_core::platform::screencast_backing;
  if (cast::cast_places_pointer()) return cast::cast_pointer();
  const auto sample = pointer.read();
  if (!sample) return std::nullopt;
  return std::pair{sample->x, sample->y};
}

ActivityLog run(WindowLogger::Shared& shared, const Rect& display, const std::optional<Rect>& dock,
                std::chrono::steady_clock::time_point started, std::atomic<bool>& snapshot_now,
                ExcludedWindows& excluded) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kTurn = std::chrono::nanoseconds(66'000'000);
  ActivityLog log;
  AppCache cache;
  x11::PointerReader pointer;
  const double width = std::max(display.width, 1.0), height = std::max(display.height, 1.0);
  std::optional<Clock::time_point> last_at;
  std::optional<std::int32_t> last_front;
  std::optional<std::pair<float, float>> last_pointer;
  // A Wayland compositor's own list of its windows, where it offers one; a change in it (a focus
  // moved, a title changed, a window came or went) is a snapshot at once.
  const auto toplevels = ::platform::wayland_toplevels::Toplevels::shared();
  log.toplevels_listed = toplevels != nullptr;
  std::optional<std::vector<::platform::wayland_toplevels::Window>> last_listed;
  for (;;) {
    if (shared.stop.load()) return log;
    const auto now = Clock::now();
    const auto since = now < started ? std::chrono::milliseconds(0)
                                     : std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
    const auto t = static_cast<std::uint64_t>(since.count());

    std::optional<std::pair<float, float>> at;
    if (const auto sample = pointer_now(pointer)) {
      at.emplace(static_cast<float>(sample->first), static_cast<float>(sample->second));
      const double dx = at->first - display.x, dy = at->second - display.y;
      if (dx >= 0 && dx <= width && dy >= 0 && dy <= height) {
        const float nx = static_cast<float>(std::round(dx / width * 10000) / 10000);
        const float ny = static_cast<float>(std::round(dy / height * 10000) / 10000);
        const bool near_last = !log.cursor.empty() &&
                               std::hypot((nx - log.cursor.back().x) * width, (ny - log.cursor.back().y) * height) < 2;
        if (!near_last) log.cursor.push_back({t, nx, ny});
      }
    }

    const auto front = capture::platform::frontmost_external_pid();
    std::optional<std::vector<::platform::wayland_toplevels::Window>> listed;
    if (toplevels) listed = toplevels->windows();
    const auto since_snapshot = last_at ? now - *last_at : Clock::duration::max();
    const bool take = !last_at || snapshot_now.exchange(false) || front != last_front || listed != last_listed ||
                      (at != last_pointer && since_snapshot >= std::chrono::milliseconds(500)) ||
                      since_snapshot >= std::chrono::seconds(2);
    if (take) {
      std::vector<std::uint32_t> numbers;
      {
        std::lock_guard guard(excluded.lock);
        numbers = excluded.numbers;
      }
      const auto began = Clock::now();
      auto entries = snapshot(display, dock, numbers, cache);
      if (listed) entries = merge_toplevels(std::move(entries), *listed);
      log.snapshot_time += Clock::now() - began;
      ++log.snapshots_taken;
      log.push_windows(t, std::move(entries));
      last_at = now;
      last_front = front;
      last_pointer = at;
      last_listed = std::move(listed);
    }

    std::unique_lock guard(shared.lock);
    shared.wake.wait_for(guard, kTurn, [&] { return shared.stop.load(); });
  }
}

}  // namespace

WindowLogger WindowLogger::start(const Rect& display, std::chrono::steady_clock::time_point started,
                                 std::shared_ptr<std::atomic<bool>> snapshot_now,
                                 std::shared_ptr<ExcludedWindows> excluded) {
  WindowLogger logger;
  logger.shared_ = std::make_shared<Shared>();
  const auto dock = dock_rect(display);
  auto thread = base::try_spawn("marvex-window-log", [shared = logger.shared_, display, dock, started,
                                                      snapshot_now = std::move(snapshot_now),
                                                      excluded = std::move(excluded)] {
    ActivityLog log;
    try {
      log = run(*shared, display, dock, started, *snapshot_now, *excluded);
    } catch (...) {
      // A thread that failed hands out an empty log rather than a partial one.
      log = ActivityLog{};
    }
    std::lock_guard guard(shared->lock);
    shared->result = std::move(log);
  });
  if (thread) logger.thread_ = std::move(*thread);
  return logger;
}

WindowLogger::WindowLogger(WindowLogger&&) noexcept = default;
WindowLogger& WindowLogger::operator=(WindowLogger&&) noexcept = default;

WindowLogger::~WindowLogger() {
  if (!shared_ || !thread_) return;
  {
    std::lock_guard guard(shared_->lock);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  // The thread ends on its own at its next turn; it holds the shared state itself.
  thread_->detach();
}

ActivityLog WindowLogger::stop() {
  if (!shared_ || !thread_) return {};
  {
    std::lock_guard guard(shared_->lock);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  thread_->join();
  thread_.reset();
  ActivityLog result;
  {
    std::lock_guard guard(shared_->lock);
    if (shared_->result) result = std::move(*shared_->result);
  }
  if (result.snapshots_taken > 0) {
    const double each_ms = std::chrono::duration<double, std::milli>(result.snapshot_time).count() / result.snapshots_taken;
    char mean[64];
    std::snprintf(mean, sizeof mean, "%.2f", each_ms);
    log::emit("Window log: " + std::to_string(result.snapshots_taken) + " snapshots taken, " +
              std::to_string(result.windows.size()) + " stored, " + mean + " ms each; " +
              std::to_string(result.cursor.size()) + " cursor samples");
  }
  return result;
}

}  // namespace marvex_capture::window_log
