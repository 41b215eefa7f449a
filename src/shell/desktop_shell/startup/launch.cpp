#include "desktop_shell/startup/launch.hpp"

#include "base/log.hpp"

namespace tavrin::desktop_shell::inline startup {

void did_finish_launching(LaunchMemory& memory, const std::optional<LaunchEvent>& current, const std::function<void()>& show_app) {
  if (current && current->event_id == OPEN_APPLICATION_EVENT && current->launch_reason == LOGIN_ITEM_LAUNCH) {
    memory.launched_as_login_item.store(true);
    BASE_INFO("tavrin::macos_kivra", "launched as a login item; starting without the window");
    return;
  }
  if (show_app) show_app();
}

void did_become_active(LaunchMemory& memory, const Activation& activation, const std::function<void()>& show_app) {
  if (memory.launched_as_login_item.exchange(false)) return;
  if (show_app && activation.regular_policy && !activation.has_key_window && !activation.state_flag) show_app();
}

}  // namespace tavrin::desktop_shell::startup
