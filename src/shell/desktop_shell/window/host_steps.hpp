#pragma once
// What the window host's files share (the window host, its calendar connection, the main host):
// the log target of the window's host, the interface language's texts and the window's wake.
// Only those files include it.

#include <string>
#include <string_view>

#include "desktop/i18n.hpp"
#include "desktop_shell/window/window_host.hpp"

namespace tavrin::desktop_shell::inline window::host_steps {

inline constexpr std::string_view kTarget = "tavrin::kivra_ui::host";

inline std::string translated(std::string_view text) { return std::string(desktop::i18n::translate(text)); }

inline std::string runtime_not_running() { return translated("Tavrin's runtime is not running"); }

inline void wake(const kivra_ui::host::WakeCallback& callback) {
  if (callback && *callback) (*callback)();
}

}  // namespace tavrin::desktop_shell::window::host_steps
