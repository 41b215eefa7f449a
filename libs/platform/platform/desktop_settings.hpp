#pragma once
// The desktop's appearance settings from the desktop portal's Settings interface on the session
// bus: the colour scheme, the accent colour (when the portal offers it), whether animations are
// on and whether scroll bars overlay the content. Without a session bus or a portal nothing is
// read, silently.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform::desktop_settings {

struct Appearance {
  std::optional<std::uint32_t> color_scheme;  // 0 no preference, 1 dark, 2 light
  std::optional<std::array<double, 3>> accent;  // sRGB, each 0..1
  std::optional<bool> enable_animations;
  std::optional<bool> overlay_scrolling;
};

// One reading of the four settings; none without a bus or a portal.
std::optional<Appearance> read();

// Calls `on_change` from a thread of its own for each SettingChanged of the appearance
// namespaces, until destroyed; `color_scheme` tells a colour-scheme change.
class Watch {
 public:
  // None without a session bus.
  static std::unique_ptr<Watch> start(std::function<void(bool color_scheme)> on_change);
  ~Watch();
  // Whether its thread still hears the bus: false once the connection broke.
  bool listening() const;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  struct State;

 private:
  explicit Watch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::desktop_settings
