#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// The window as its host set it up and as its views were last built for: its size, scale, looks,
// chrome and the hooks the host installs.
struct Window {
  std::optional<float> locked_height;  // the height the window was last asked to take
  // The window's height follows the content: every commit lays the view out without a window
  // height and measures it.
  bool content_fit = false;
  std::optional<ResizeRequest> resize_request;  // taken by the window host

  // --- Window state and host values.
  std::uint64_t host_token = 0;
  bool host_flag = false;
  float width = 0.0F;
  float height = 0.0F;
  float pixel_scale = 1.0F;
  std::uint64_t scroll_bar_host_id = 0;
  system_settings::ScrollBarPrefs scroll_bars;
  std::array<color::Color, 4> accent_colors;
  theme::Appearance appearance = theme::Appearance::light;
  std::optional<float> built_scale;
  std::optional<theme::Appearance> built_appearance;
  bool reduced_motion = false;
  std::optional<bool> window_focus;
  bool srgb_output = false;
  // The room at the window's leading edge that its content keeps clear for the title bar's
  // traffic lights, in points (set through `set_titlebar_inset`); views read it while they build.
  float titlebar_inset = 0.0F;
  bool visible = true;

  float screen_x = 0.0F;  // the window's origin on the screen, as its host last told
  float screen_y = 0.0F;

  // Hooks the host installs.
  std::move_only_function<bool(double, states::States&, el::tx::Tx&)> tick_hook;
  std::move_only_function<void(states::States&, bool, el::tx::Tx&)> window_focus_hook;
  // What the window-focus hook asked of its window: 0 hide it, 1 end the event loop, 2 nothing.
  // The host reads it right after the focus change and puts 2 back.
  std::uint8_t window_focus_request = 2;

  bool overlay = false;  // the runtime serves an overlay, which cannot open file dialogs
  std::optional<bool> on_top;
  std::optional<bool> click_through;

  std::optional<std::uint8_t> caret_style;
  window_requests::Title title;

  // --- Window chrome and how the window looks (runtime/window/looks.cpp).
  titlebar::Titlebar titlebar;
  // The window shows what lies behind it wherever the scene paints nothing; set by the host.
  bool transparent_background = false;
};

}  // namespace kivra::runtime::records
