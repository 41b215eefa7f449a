#pragma once
// The desktop's appearance and accessibility preferences, from the desktop portal's Settings
// interface: the colour scheme, reduced motion and the accent colour. Without a session bus or a
// portal the defaults apply, silently.

#include <array>
#include <functional>
#include <optional>
#include <string_view>

namespace kivra::platform::preferences {

// Whether the desktop prefers dark ("color-scheme" 1) or light (2); none without an answer.
std::optional<bool> desktop_dark();
// An override of exactly "dark" or "light" decides; otherwise the desktop's scheme (the window
// library has no theme query of its own): dark unless the desktop prefers light.
bool window_dark(std::optional<std::string_view> override_name);
// GNOME's "enable-animations" turned off.
bool reduced_motion();
// Whether Tab reaches every control: always on Linux desktops.
inline bool full_keyboard_access() { return true; }

// Starts the process's watch of the portal's changes (the first call only; main thread only).
// `changed` runs on the watch's thread after the caches were refreshed, with whether the colour
// scheme changed. Whether this call started it.
bool watch(std::function<void(bool color_scheme)> changed);

}  // namespace kivra::platform::preferences

namespace kivra::platform::accent {

using Rgba = std::array<float, 4>;  // linear red, green and blue; plain alpha

struct SystemAccent {
  Rgba accent_light{0.0F, 0.194618F, 1.0F, 1.0F};
  Rgba accent_dark{0.003035F, 0.23074F, 1.0F, 1.0F};
  Rgba focus_light{0.0F, 0.194618F, 1.0F, 0.5F};
  Rgba focus_dark{0.003035F, 0.23074F, 1.0F, 0.5F};
  friend bool operator==(const SystemAccent&, const SystemAccent&) = default;
};

// The desktop's accent for both appearances (the portal offers one colour), the focus colours
// at half its alpha; the defaults without one. Cached; on the main thread the first call reads.
SystemAccent system_accent();
// An sRGB colour (components clamped to 0..1) as the accent colours: linear, focus at half alpha.
SystemAccent from_srgb(double red, double green, double blue);

}  // namespace kivra::platform::accent
