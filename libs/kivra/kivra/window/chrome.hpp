#pragma once
// Kivra's own window chrome, under the names the window hosts know it by: a borderless window is
// dragged where the app says, the system title bar's band and the buttons' width are asked for,
// a double click on an app-drawn title bar does what the desktop's setting says, and full-screen
// changes are watched. On X11 the window manager draws its title bar outside the content, so the
// band and the buttons' width are 0.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kivra::window {
class SystemWindow;

// Registers `offset` (points from the top-left) as where the window's buttons go, when given. The
// width the window's buttons take from its left edge, in points: none inside the content.
float place_chrome(const SystemWindow& window, std::optional<std::pair<float, float>> offset);

// What a title-bar double click does, from the desktop's "action-double-click-titlebar" setting:
// "minimize" minimises, "none" does nothing, anything else (or no setting) toggles the zoom.
enum class TitlebarAction : std::uint8_t { none, minimize, zoom };
TitlebarAction titlebar_action(std::optional<std::string_view> setting);
void titlebar_double_click(SystemWindow& window, std::optional<std::string_view> setting);
// The same with the desktop's setting as the preference reader gives it.
void titlebar_double_click(SystemWindow& window);
// The desktop's "action-double-click-titlebar" setting (GSettings); none without one.
std::optional<std::string> titlebar_setting();

}  // namespace kivra::window

namespace kivra::window::mac {

// Presses inside the app's drag regions (`draggable`, in window pixels) move the window; calling
// it again for the same window installs nothing more. Whether this call installed the test.
bool own_window_dragging(SystemWindow& window, std::function<bool(int x, int y)> draggable);

// The height of the system title bar inside the content, in points.
float native_titlebar_band(const SystemWindow& window);

// The desktop's double-click interval in seconds, from its mouse setting; 0.5 where the desktop
// has none.
double double_click_interval();

// Follows the window's full-screen state: the host tells it of every window event, and the flag
// turns 1 when the window entered or left full screen. Dropped, it hears nothing more.
class FullScreenWatch {
 public:
  explicit FullScreenWatch(const SystemWindow& window);
  void on_window_event();
  std::shared_ptr<std::uint8_t> flag() const { return flag_; }

 private:
  const SystemWindow* window_;
  std::shared_ptr<std::uint8_t> flag_ = std::make_shared<std::uint8_t>(0);
  bool fullscreen_ = false;
};

}  // namespace kivra::window::mac
