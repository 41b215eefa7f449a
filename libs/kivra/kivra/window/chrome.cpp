#include "kivra/window/chrome.hpp"

#include "kivra/platform/traffic_lights.hpp"
#include "kivra/window/sdl_window.hpp"
#include "platform/mouse_settings.hpp"

namespace kivra::window {

float place_chrome(const SystemWindow& window, std::optional<std::pair<float, float>> offset) {
  if (offset) platform::traffic_lights::place(&window, offset->first, offset->second);
  return 0.0F;
}

TitlebarAction titlebar_action(std::optional<std::string_view> setting) {
  if (setting == "minimize") return TitlebarAction::minimize;
  if (setting == "none") return TitlebarAction::none;
  return TitlebarAction::zoom;
}

void titlebar_double_click(SystemWindow& window, std::optional<std::string_view> setting) {
  switch (titlebar_action(setting)) {
    case TitlebarAction::none:
      return;
    case TitlebarAction::minimize:
      window.minimize();
      return;
    case TitlebarAction::zoom:
      if (window.maximized()) {
        window.restore();
      } else {
        window.maximize();
      }
      return;
  }
}

std::optional<std::string> titlebar_setting() { return ::platform::mouse_settings::titlebar_double_click(); }

void titlebar_double_click(SystemWindow& window) {
  const auto setting = titlebar_setting();
  titlebar_double_click(window, setting ? std::optional<std::string_view>(*setting) : std::nullopt);
}

}  // namespace kivra::window

namespace kivra::window::mac {

bool own_window_dragging(SystemWindow& window, std::function<bool(int x, int y)> draggable) {
  return !window.set_drag_test(std::move(draggable));
}

float native_titlebar_band(const SystemWindow&) { return 0.0F; }

double double_click_interval() { return ::platform::mouse_settings::double_click_seconds().value_or(0.5); }

FullScreenWatch::FullScreenWatch(const SystemWindow& window) : window_(&window), fullscreen_(window.fullscreen()) {}

void FullScreenWatch::on_window_event() {
  const bool now = window_->fullscreen();
  if (now != fullscreen_) *flag_ = 1;
  fullscreen_ = now;
}

}  // namespace kivra::window::mac
