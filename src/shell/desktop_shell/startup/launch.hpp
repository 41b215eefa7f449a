#pragma once
// The two launch callbacks of the application delegate: whether the app shows its window when
// it has finished launching and when it becomes active. A launch as a login item shows nothing,
// neither then nor at the activation that follows it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace tavrin::desktop_shell::inline startup {

// What one launch callback leaves for the next; the app delegate owns one.
struct LaunchMemory {
  // Set by a login-item launch, taken by the next activation.
  std::atomic<bool> launched_as_login_item{false};
};

// Four-character codes of the launch event: "open application", and its "launched as a login
// item" reason.
inline constexpr std::uint32_t OPEN_APPLICATION_EVENT = 0x6f617070;  // 'oapp'
inline constexpr std::uint32_t LOGIN_ITEM_LAUNCH = 0x6c676974;       // 'lgit'

struct LaunchEvent {
  std::uint32_t event_id = 0;
  std::optional<std::uint32_t> launch_reason;  // the event's 'prdt' parameter
};

// `show_app` is none while the shell's handle is not available.
void did_finish_launching(LaunchMemory& memory, const std::optional<LaunchEvent>& current, const std::function<void()>& show_app);

struct Activation {
  bool regular_policy = true;  // the app shows a Dock icon
  bool has_key_window = false;
  bool state_flag = false;  // the shell's own flag that keeps the window down
};
void did_become_active(LaunchMemory& memory, const Activation& activation, const std::function<void()>& show_app);

}  // namespace tavrin::desktop_shell::startup
