#pragma once
// The window log: while a screen capture runs, which windows were on the captured area and where
// the pointer went, for the bundle's "windows" and "cursor". One thread, "marvex-window-log",
// polls the pointer every 66 ms and takes a window snapshot when something changed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "marvex_capture/model.hpp"
#include "platform/wayland_toplevels.hpp"

namespace marvex_capture::window_log {

// Global points, origin top left.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// One window of the platform's list.
struct RawWindow {
  std::string owner_name;
  std::string name;
  double x = 0, y = 0, width = 0, height = 0;
  double alpha = 1.0;
  std::uint32_t number = 0;
  std::int32_t owner_pid = 0;
  std::int32_t layer = 0;
  std::optional<std::string> app_id;  // the GTK application id, where the window has one
};

struct AppMeta {
  std::optional<std::string> bundle_id;
  bool regular = false;
};
using AppLookup = std::function<AppMeta(std::int32_t pid)>;
using AppCache = std::map<std::int32_t, AppMeta>;

// The visible windows, front to back.
std::vector<RawWindow> raw_windows();

// A window this process keeps out of captures: an excluded number, or one of its own off layer 0.
bool is_own_chrome(const RawWindow& window, std::int32_t own_pid, const std::vector<std::uint32_t>& excluded);

std::vector<model::WindowEntry> filter_windows(const std::vector<RawWindow>& windows, const Rect& display,
                                               std::int32_t own_pid, const std::vector<std::uint32_t>& excluded,
                                               std::optional<std::int32_t> frontmost,
                                               const std::optional<Rect>& dock, const AppLookup& app);

// The windows on the display now; `cache` keeps each process's AppMeta.
std::vector<model::WindowEntry> snapshot(const Rect& display, const std::optional<Rect>& dock,
                                         const std::vector<std::uint32_t>& excluded, AppCache& cache);

// The entries with a Wayland compositor's foreign-toplevel list merged in: each shown native window
// gets an entry (its app id as its app and bundle id, its title, its list number as its id, and no
// bounds, which the protocol does not give), after the X list's; a listed window that is an
// XWayland one already there (same title, its app id the entry's app or bundle id) is not doubled.
// The list's activated window is the frontmost one: the X list's own choice is out of date once a
// native window has the focus.
std::vector<model::WindowEntry> merge_toplevels(std::vector<model::WindowEntry> entries,
                                                const std::vector<::platform::wayland_toplevels::Window>& listed);

// A password, authentication or notification prompt of the system: its owner name (the WM_CLASS
// class on Linux) or its application id is one of the prompt owners, in any letter case.
bool is_system_prompt(const RawWindow& window);

// Password and notification prompts over `rect`, ascending window numbers.
std::vector<std::uint32_t> system_prompts_over(const std::vector<RawWindow>& windows, const Rect& rect);

// Where the dock lies on the display's monitor, from its frame and visible frame; none when no
// monitor matches the display or no edge leaves a gap of 8 points.
struct Screen {
  Rect frame;
  Rect visible;
};
std::optional<Rect> dock_rect_in(const Rect& display, const std::vector<Screen>& screens);
std::optional<Rect> dock_rect(const Rect& display);

struct ActivityLog {
  std::vector<model::WindowSnapshot> windows;
  std::vector<model::CursorSample> cursor;
  std::chrono::nanoseconds snapshot_time{0};
  std::uint32_t snapshots_taken = 0;
  // Whether the compositor's foreign-toplevel list named the native Wayland windows.
  bool toplevels_listed = false;

  // Stores {t, entries} unless it repeats the last stored snapshot.
  bool push_windows(std::uint64_t t, std::vector<model::WindowEntry> entries);
};

// The capture's own overlay windows, which the engine changes while the log runs.
struct ExcludedWindows {
  std::mutex lock;
  std::vector<std::uint32_t> numbers;
};

class WindowLogger {
 public:
  static WindowLogger start(const Rect& display, std::chrono::steady_clock::time_point started,
                            std::shared_ptr<std::atomic<bool>> snapshot_now,
                            std::shared_ptr<ExcludedWindows> excluded);
  WindowLogger(WindowLogger&&) noexcept;
  WindowLogger& operator=(WindowLogger&&) noexcept;
  // Sets the stop flag and wakes the thread without waiting for it.
  ~WindowLogger();

  // Stops the thread and hands out its log (empty when it never ran), once.
  ActivityLog stop();

  struct Shared;

 private:
  WindowLogger() = default;
  std::shared_ptr<Shared> shared_;
  std::optional<std::jthread> thread_;
};

}  // namespace marvex_capture::window_log
