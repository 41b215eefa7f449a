#include "marvex_capture/capture/targets.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <mutex>
#include <thread>

#include "base/unicode_text.hpp"
#include "marvex_capture/ax.hpp"
#include "marvex_capture/frontmost.hpp"
#include "marvex_capture/log.hpp"
#include "marvex_capture/process_state.hpp"
#include "marvex_capture/screens.hpp"

namespace marvex_capture::capture {

std::string short_label(std::string_view text) { return ax::clip(text, 44).value_or(std::string()); }

std::string shortcut_label(std::uint32_t modifiers, std::string_view key) {
  std::string out;
  if (modifiers & 0x1000) out += "⌃";
  if (modifiers & 0x800) out += "⌥";
  if (modifiers & 0x200) out += "⇧";
  if (modifiers & 0x100) out += "⌘";
  out += key;
  return out;
}

model::TargetInfo region_target(const std::vector<model::TargetInfo>& windows, double x, double y, double w,
                                double h) {
  const double cx = x + w / 2, cy = y + h / 2;
  const model::TargetInfo* under = nullptr;
  for (const auto& window : windows) {
    const auto& f = window.frame;
    if (cx >= f.x && cx <= f.x + f.width && cy >= f.y && cy <= f.y + f.height) {
      under = &window;
      break;
    }
  }
  const auto screens = screens::displays();
  const auto index = screens::index_for_rect(screens, {x, y, w, h});
  model::TargetInfo target;
  target.mode = model::CaptureMode::region;
  if (index) {
    const auto& screen = screens[*index];
    const auto& d = screen.frame;
    const double ox0 = std::max(x, d.x), oy0 = std::max(y, d.y);
    const double ox1 = std::min(x + w, d.x + d.width), oy1 = std::min(y + h, d.y + d.height);
    if (ox1 > ox0 && oy1 > oy0) {
      x = ox0, y = oy0, w = ox1 - ox0, h = oy1 - oy0;
    }
    h = std::min(std::max(h, 32.0), d.height);
    y = std::max(std::min(y, d.y + d.height - h), d.y);
    w = std::min(std::max(w, 32.0), d.width);
    x = std::max(std::min(x, d.x + d.width - w), d.x);
    target.frame = {x, y, w, h, screen.scale};
    target.display_id = screen.display_id;
  } else {
    target.frame = {x, y, std::max(w, 32.0), std::max(h, 32.0), 2};
    target.display_id = platform::main_display_id();
  }
  const auto front = platform::frontmost_app_info();
  target.app = under && under->app ? under->app : (front ? std::optional(front->name) : std::nullopt);
  target.bundle_id = under && under->bundle_id ? under->bundle_id : (front ? front->bundle_id : std::nullopt);
  if (under) target.window_title = under->window_title;
  return target;
}

std::size_t pick_display(const std::vector<platform::Rect>& displays, std::optional<std::pair<double, double>> pointer,
                         std::optional<platform::Rect> fallback) {
  std::optional<std::pair<double, double>> at = pointer;
  if (!at && fallback) at = std::pair{fallback->x + fallback->width / 2, fallback->y + fallback->height / 2};
  if (!at) return 0;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (screens::contains(displays[i], at->first, at->second)) return i;
  }
  return 0;
}

bool names_terminal(std::string_view name) {
  // The macOS and Windows terminals first, then the common Linux ones: "terminal" already
  // covers GNOME's, Xfce's and the like.
  static constexpr std::string_view kTerminals[] = {
      "ghostty", "iterm", "terminal", "kitty", "wezterm", "alacritty", "warp", "windowsterminal", "conhost",
      "powershell", "pwsh", "cmd.exe", "mintty", "xterm", "konsole", "rxvt", "foot", "tilix", "terminator"};
  const std::string lower = base::unicode::ascii_lower(name);
  return std::ranges::any_of(kTerminals,
                             [&](std::string_view terminal) { return lower.find(terminal) != std::string::npos; });
}

bool is_frontmost_terminal() {
  const auto front = platform::frontmost_app_info();
  return front && (names_terminal(front->name) || names_terminal(front->bundle_id.value_or("")));
}

}  // namespace marvex_capture::capture

namespace marvex_capture::capture::platform {

std::atomic<std::int32_t> last_external{0};

std::atomic<bool> probe_succeeded{false};

namespace {

std::mutex last_probe_lock;
std::optional<std::chrono::steady_clock::time_point> last_probe;

bool visible(const window_log::RawWindow& w) { return w.alpha > 0.01; }

std::optional<FrontmostApp> app_of(Platform& desktop, std::int32_t pid) {
  const auto app = desktop.app_by_pid(pid);
  if (!app || !app->name) return std::nullopt;
  return FrontmostApp{*app->name, pid, app->bundle_id};
}

bool counts_as_external(std::int32_t pid, std::int32_t own) { return front_window_owned_by(pid, own); }

// The front process replaced by the focused application under the rule of the window test.
std::int32_t with_focus(std::int32_t pid) { return focused_app_window(pid).value_or(pid); }

std::optional<std::int32_t> remembered_external(std::int32_t own) {
  const auto last = last_external.load(std::memory_order_acquire);
  if (last >= 1 && last != own) return last;
  return std::nullopt;
}

std::optional<double> scale_of_display(const std::vector<screens::Screen>& screens, std::uint32_t id) {
  for (const auto& s : screens) {
    if (s.display_id == id) return s.scale;
  }
  return std::nullopt;
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

bool front_window_owned_by(std::int32_t pid, std::int32_t own) {
  if (pid <= 0) return false;
  if (pid != own) return true;
  for (const auto& w : current()->raw_windows()) {
    if (w.layer == 0 && visible(w) && w.width >= 80 && w.height >= 80) return w.owner_pid == pid;
  }
  return false;
}

std::optional<std::int32_t> focused_app_window(std::int32_t pid) {
  auto desktop = current();
  const auto focused = desktop->focused_app_pid();
  const auto own = desktop->own_pid();
  if (!focused || *focused == pid || *focused == own) return std::nullopt;
  for (const auto& w : desktop->raw_windows()) {
    if (w.owner_pid == *focused && visible(w) && w.layer >= 0 && w.layer <= 101 && w.width >= 24 && w.height >= 16) {
      return focused;
    }
  }
  return std::nullopt;
}

std::optional<FrontmostApp> frontmost_app_info() {
  auto desktop = current();
  const auto own = desktop->own_pid();
  const auto front = desktop->frontmost_app();
  if (front && counts_as_external(front->pid, own)) {
    if (front->pid != own) last_external.store(front->pid);
    // The focused application stands in for the front one when it can be found by its pid.
    const auto pid = with_focus(front->pid);
    if (pid != front->pid) {
      if (auto focused = desktop->app_by_pid(pid)) {
        if (!focused->name) return std::nullopt;
        return FrontmostApp{*focused->name, pid, focused->bundle_id};
      }
    }
    if (!front->name) return std::nullopt;
    return FrontmostApp{*front->name, front->pid, front->bundle_id};
  }
  if (const auto last = remembered_external(own)) return app_of(*desktop, *last);
  return std::nullopt;
}

std::optional<std::int32_t> frontmost_external_pid() {
  auto desktop = current();
  const auto own = desktop->own_pid();
  const auto front = desktop->frontmost_app();
  if (front && counts_as_external(front->pid, own)) return with_focus(front->pid);
  return remembered_external(own);
}

void ensure_external_app_active() {
  auto desktop = current();
  const auto own = desktop->own_pid();
  const auto front = desktop->frontmost_app();
  if (front && front->pid != own && front->pid > 0) {
    last_external.store(front->pid);
    return;
  }
  const auto last = remembered_external(own);
  if (!last || (front && front->pid == *last)) return;
  desktop->activate(*last);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(220);
  while (std::chrono::steady_clock::now() < until) {
    const auto now_front = desktop->frontmost_app();
    if (now_front && now_front->pid == *last) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

std::uint32_t modifier_flags() { return current()->modifier_flags() & 0x1e0000; }
std::uint32_t main_display_id() { return current()->main_display_id(); }

model::TargetInfo discover_target_at(std::optional<std::string> name, std::optional<std::pair<double, double>> point) {
  auto desktop = current();
  const auto front = frontmost_app_info();
  const auto screens = screens::displays();
  const auto content = desktop->shareable_content();
  model::TargetInfo target;
  target.mode = model::CaptureMode::display;
  if (front) {
    target.app = front->name;
    target.bundle_id = front->bundle_id;
  }
  const auto screen_scale = [&](std::uint32_t id, const Rect& frame) {
    if (auto s = scale_of_display(screens, id)) return *s;
    if (auto i = screens::index_for_rect(screens, frame)) return screens[*i].scale;
    return 2.0;
  };
  if (content) {
    if (name) {
      const auto wanted = base::unicode::ascii_lower(*name);
      for (const auto& w : content->windows) {
        if (!w.on_screen || w.layer != 0) continue;
        if (base::unicode::ascii_lower(w.title.value_or("")).find(wanted) == std::string::npos &&
            base::unicode::ascii_lower(w.owner_name.value_or("")).find(wanted) == std::string::npos) {
          continue;
        }
        model::TargetInfo found;
        found.mode = model::CaptureMode::window;
        found.app = w.owner_name;
        found.bundle_id = w.bundle_id;
        found.window_title = w.title;
        found.window_id = w.id;
        const auto i = screens::index_for_rect(screens, w.frame);
        found.display_id = i ? screens[*i].display_id : main_display_id();
        found.frame = {w.frame.x, w.frame.y, w.frame.width, w.frame.height, i ? screens[*i].scale : 2};
        return found;
      }
    }
    const ShareableWindow* front_window = nullptr;
    if (front) {
      for (const auto& w : content->windows) {
        if (w.on_screen && w.layer == 0 && w.pid == front->pid) {
          front_window = &w;
          break;
        }
      }
    }
    const ShareableDisplay* display = nullptr;
    for (const auto& d : content->displays) {
      if (point ? screens::contains(d.frame, point->first, point->second)
                : front_window && screens::contains(d.frame, front_window->frame.x + front_window->frame.width / 2,
                                                    front_window->frame.y + front_window->frame.height / 2)) {
        display = &d;
        break;
      }
    }
    if (!display && !content->displays.empty()) display = &content->displays.front();
    if (display) {
      target.frame = {display->frame.x, display->frame.y, display->frame.width, display->frame.height,
                      screen_scale(display->id, display->frame)};
      target.display_id = display->id;
      if (front_window) target.window_title = front_window->title;
      return target;
    }
  }
  std::optional<std::size_t> index;
  for (std::size_t i = 0; point && i < screens.size(); ++i) {
    if (screens::contains(screens[i].frame, point->first, point->second)) {
      index = i;
      break;
    }
  }
  if (!index && !screens.empty()) index = 0;
  if (index) {
    const auto& s = screens[*index];
    target.frame = {s.frame.x, s.frame.y, s.frame.width, s.frame.height, s.scale};
    target.display_id = s.display_id;
  } else {
    target.frame = {0, 0, 1440, 900, 2};
    target.display_id = main_display_id();
  }
  return target;
}

std::vector<model::TargetInfo> list_selectable_windows() {
  const auto content = current()->shareable_content();
  if (!content) return {};
  const auto screens = screens::displays();
  std::vector<model::TargetInfo> out;
  for (const auto& w : content->windows) {
    if (!w.on_screen || w.layer != 0 || w.frame.width < 80 || w.frame.height < 80 || !w.owner_name) continue;
    model::TargetInfo target;
    target.mode = model::CaptureMode::window;
    const auto i = screens::index_for_rect(screens, w.frame);
    target.display_id = i ? screens[*i].display_id : main_display_id();
    target.frame = {w.frame.x, w.frame.y, std::max(w.frame.width, 1.0), std::max(w.frame.height, 1.0),
                    i ? screens[*i].scale : 2};
    target.app = non_empty(short_label(*w.owner_name));
    target.window_title = non_empty(short_label(w.title.value_or("")));
    target.bundle_id = w.bundle_id;
    target.window_id = w.id;
    out.push_back(std::move(target));
  }
  return out;
}

std::expected<std::optional<model::TargetInfo>, Error> resolve_target(const TargetRequest& request) {
  if (std::holds_alternative<DefaultTarget>(request)) return std::optional<model::TargetInfo>();
  if (const auto* p = std::get_if<PointTarget>(&request)) {
    return std::optional(discover_target_at(std::nullopt, std::pair{p->x, p->y}));
  }
  if (const auto* w = std::get_if<WindowTarget>(&request)) {
    for (auto& window : list_selectable_windows()) {
      if (window.window_id == w->id) return std::optional(std::move(window));
    }
    return std::unexpected(Error(ErrorKind::target, "the window closed"));
  }
  const auto& r = std::get<RegionTarget>(request);
  return std::optional(capture::region_target(list_selectable_windows(), r.x, r.y, r.width, r.height));
}

std::vector<ShareableWindow> own_shareable_windows(const std::vector<ShareableWindow>& windows,
                                                   const std::vector<std::uint32_t>& numbers, bool own_layered,
                                                   std::int32_t own_pid) {
  std::vector<ShareableWindow> out;
  for (const auto& w : windows) {
    const bool listed = std::find(numbers.begin(), numbers.end(), w.id) != numbers.end();
    if (listed || (own_layered && w.pid == own_pid && w.layer != 0)) out.push_back(w);
  }
  return out;
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, Error> screen_capture_probe() {
  auto desktop = current();
  const auto content = desktop->shareable_content();
  if (!content) return std::unexpected(Error(ErrorKind::content, "SCShareableContent: " + content.error().message()));
  if (content->displays.empty()) return std::unexpected(Error(ErrorKind::content, "SCShareableContent: no displays"));
  const auto image = desktop->screenshot({DisplaySource{content->displays.front().id}, 64, 40, false, {}});
  if (!image) return std::unexpected(Error(ErrorKind::screenshot, "SCScreenshotManager: " + image.error().message()));
  if (image->width == 0 || image->height == 0) {
    return std::unexpected(Error(ErrorKind::screenshot, "SCScreenshotManager: empty image"));
  }
  return std::pair{image->width, image->height};
}

bool screen_capture_usable(bool may_probe) {
  if (current()->screen_capture_preflight()) return true;
  if (probe_succeeded.load(std::memory_order_acquire)) return true;
  if (!may_probe) return false;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard guard(last_probe_lock);
    if (last_probe && now - *last_probe < std::chrono::seconds(2)) return false;
    last_probe = now;
  }
  const auto probe = screen_capture_probe();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - now).count();
  const auto outcome =
      probe ? fmt::format("captured {}x{}", probe->first, probe->second)
            : fmt::format("failed ({})", probe.error().message());
  log::emit(fmt::format("screen probe after a grant, without relaunching: {} in {} ms", outcome, ms));
  if (!probe) return false;
  probe_succeeded.store(true);
  return true;
}

void reset_for_testing() {
  last_external.store(0);
  probe_succeeded.store(false);
  std::lock_guard guard(last_probe_lock);
  last_probe.reset();
}

}  // namespace marvex_capture::capture::platform
