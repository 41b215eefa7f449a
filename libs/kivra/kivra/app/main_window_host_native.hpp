#pragma once

// What the main window host's sources share: the native window with its surface and pacing state,
// and the few helpers more than one of them calls.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kivra/frame/present_time.hpp"
#include "kivra/gpu/types.hpp"
#include "kivra/gpu/vk/host_present.hpp"
#include "kivra/gpu/vk/surface.hpp"
#include "kivra/input/fn_key.hpp"
#include "kivra/input/secure_input.hpp"
#include "kivra/platform/display_link.hpp"
#include "kivra/platform/traffic_lights.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/system_material/materials.hpp"
#include "kivra/window/chrome.hpp"
#include "kivra/window/missed.hpp"
#include "kivra/window/os_cursor.hpp"
#include "kivra/window/paced_window.hpp"
#include "kivra/window/pacing.hpp"
#include "kivra/window/sdl_window.hpp"
#include "kivra/window/settled_frame.hpp"

namespace kivra::window::host {

using namespace std::chrono_literals;
using pacing::Duration;

inline constexpr const char* kTarget = "kivra::app::main_window_host";

// Milliseconds from `since` to now, for the timings of the way to the first frame.
inline std::int64_t ms_since(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

inline void print_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Secure input on X11 is a keyboard grab of the window: other clients' grabs and key events stop
// while it holds, though an XInput2 listener still sees the keys.
struct KeyboardGrab final : input::secure_input::Platform {
  explicit KeyboardGrab(window::SystemWindow& w) : window(&w) {}
  window::SystemWindow* window;
  bool enable() override { return window->set_keyboard_grab(true); }
  void disable() override { window->set_keyboard_grab(false); }
};

// The native window of a host with its GPU surface and the pacing state that belongs to it.
struct NativeWin {
  explicit NativeWin(window::SystemWindow w) : window(std::move(w)) {}
  window::SystemWindow window;
  // Let go before the window is destroyed.
  input::secure_input::SecureInput secure{std::make_shared<KeyboardGrab>(window)};
  // The Fn key's watcher; X11 reports no Fn key, so a Linux window has none.
  std::optional<input::fn_key::FnKey> fn = input::fn_key::FnKey::new_();
  cursor::os::OsCursor cursor;
  std::shared_ptr<std::atomic<bool>> visible = std::make_shared<std::atomic<bool>>(false);
  // Set for a hidden window's prewarm frame: its surface presents as if the window were shown.
  std::shared_ptr<std::atomic<bool>> presume = std::make_shared<std::atomic<bool>>(false);
  // The swapchain, or on a CPU adapter the host-present surface (see `wants_host_present`).
  std::optional<gpu::vk::Surface> swapchain;
  std::optional<gpu::vk::HostPresentSurface> host_surface;
  gpu::SurfaceConfiguration config;
  // A traced window's present-time log: each texture the surface hands out is numbered and its
  // present reported; the frame path claims the number after each acquisition.
  std::shared_ptr<kivra::frame::present_time::Log> present_log;
  std::optional<kivra::frame::present_time::LayerHook> present_hook;

  gpu::Surface& surface() {
    if (swapchain) return *swapchain;
    return *host_surface;
  }
  gpu::vk::SurfaceTexture next_texture() {
    return swapchain ? swapchain->get_current_texture() : host_surface->get_current_texture();
  }
  // Whether the frame reached the presentation engine. `changed`, when known, holds the areas
  // where the frame differs from the one presented before: the host-present surface puts only them.
  bool present(const gpu::vk::Queue& queue, gpu::vk::SurfaceTexture& texture,
               std::optional<std::span<const gpu::vk::HostPresentSurface::Area>> changed) {
    if (swapchain) return gpu::vk::present(queue, texture, changed) == gpu::vk::SurfaceTexture::Status::Good;
    host_surface->present(queue, texture, changed);
    return true;
  }
  bool transparent = false;
  // The colour the server fills the window with where it has no picture, as last set.
  std::optional<std::uint32_t> background_rgb;
  float scale = 1.0F;
  win::FirstFrame first;
  win::LaunchDrawables launch;
  pacing::Missed missed;
  Duration first_retry = 16ms;
  pacing::HiddenPace hidden;
  std::unique_ptr<platform::display_link::DisplayLink> link;
  std::optional<window::SettledFrame> settled;  // the last presented frame, to tell an unchanged one
  // The platform's material views under the frame; Linux has none, so they never activate and
  // a material region shows what paint drew there.
  system_material::Materials materials{system_material::platform_views()};
  // The last coverage change the window's visibility watch heard, until the host takes it.
  std::shared_ptr<std::optional<bool>> covered = std::make_shared<std::optional<bool>>();
  // Follows the window into and out of full screen; it goes with the window.
  std::optional<mac::FullScreenWatch> fullscreen;
  // The window's button position stays registered while the window lives.
  std::optional<platform::traffic_lights::Spot> lights;

  // The link's pace as `next_tick` reads it; none without a link.
  std::optional<win::LinkPace> pace() const {
    if (!link) return std::nullopt;
    return win::LinkPace{link->period(), link->running(), false};
  }
};

}  // namespace kivra::window::host
