#pragma once
// What a capture records and what is in front of the user: the display, window or region under
// the pointer, the selectable windows, the front application, and whether screen capture works.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "marvex_capture/capture/platform.hpp"
#include "marvex_capture/model.hpp"

namespace marvex_capture::capture {

// White-space runs collapsed, trimmed, and at most 44 characters (43 and "…" when longer).
std::string short_label(std::string_view text);
// The modifier glyphs ⌃ 0x1000, ⌥ 0x800, ⇧ 0x200, ⌘ 0x100 in that order, then the key text.
std::string shortcut_label(std::uint32_t modifiers, std::string_view key);

// A region grown to at least 32 × 32 points and kept on its display.
model::TargetInfo region_target(const std::vector<model::TargetInfo>& windows, double x, double y, double width,
                                double height);
std::size_t pick_display(const std::vector<platform::Rect>& displays, std::optional<std::pair<double, double>> pointer,
                         std::optional<platform::Rect> fallback);

// Whether the frontmost application is a terminal, by its name or bundle identifier (any case),
// where a paste must bring a path as text rather than a picture.
bool is_frontmost_terminal();
// Whether an application's name, bundle identifier or Wayland app id (any case) names a terminal.
bool names_terminal(std::string_view name);

}  // namespace marvex_capture::capture

namespace marvex_capture::capture::platform {

struct FrontmostApp {
  std::string name;
  std::int32_t pid = 0;
  std::optional<std::string> bundle_id;
  friend bool operator==(const FrontmostApp&, const FrontmostApp&) = default;
};

struct DefaultTarget {};
struct PointTarget {
  double x = 0, y = 0;
};
struct WindowTarget {
  std::uint32_t id = 0;
};
struct RegionTarget {
  double x = 0, y = 0, width = 0, height = 0;
};
using TargetRequest = std::variant<DefaultTarget, PointTarget, WindowTarget, RegionTarget>;

bool front_window_owned_by(std::int32_t pid, std::int32_t own_pid);
// The focused application when it is another process with a visible window of its own.
std::optional<std::int32_t> focused_app_window(std::int32_t pid);

std::optional<FrontmostApp> frontmost_app_info();
void ensure_external_app_active();
std::uint32_t modifier_flags();
std::uint32_t main_display_id();

model::TargetInfo discover_target_at(std::optional<std::string> name, std::optional<std::pair<double, double>> point);
std::vector<model::TargetInfo> list_selectable_windows();
// No target for the default request; "the window closed" for a window that is gone.
std::expected<std::optional<model::TargetInfo>, Error> resolve_target(const TargetRequest& request);
std::vector<ShareableWindow> own_shareable_windows(const std::vector<ShareableWindow>& windows,
                                                   const std::vector<std::uint32_t>& numbers, bool own_layered,
                                                   std::int32_t own_pid);

// One 64 × 40 screenshot of the first display: its size, or what failed.
std::expected<std::pair<std::uint32_t, std::uint32_t>, Error> screen_capture_probe();
// The preflight, or a probe that worked once in this process; at most one probe per 2 s.
bool screen_capture_usable(bool may_probe);

// For tests: forgets the last external application and the probe memory.
void reset_for_testing();

}  // namespace marvex_capture::capture::platform
