#include "kivra/window/link_window.hpp"

#include <SDL.h>

#include "kivra/window/sdl_window.hpp"
#include "platform/power_profiles.hpp"

namespace kivra::window {

bool SdlLinkWindow::has_display() { return SDL_GetNumVideoDisplays() > 0; }

std::optional<platform::display_link::Display> SdlLinkWindow::display() {
  const auto on = window_.on_display();
  if (!on) return std::nullopt;
  return platform::display_link::Display{on->index, on->period, on->builtin};
}

platform::display_link::Services link_services() {
  return platform::display_link::Services{base::shared_steady_clock(), [] { return ::platform::power_profiles::power_saver(); }};
}

}  // namespace kivra::window
