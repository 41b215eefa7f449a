#pragma once
// Tavrin's shortcuts through the desktop portal, where a Wayland desktop offers global shortcuts:
// the dictation, paste-last and capture shortcuts are bound with the portal, its presses and
// releases reach the dictation controller as its own requests, a chord changed in Tavrin's
// settings is bound again at once, and the desktop's bindings reach the window through the
// runtime status.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_settings/apply.hpp"
#include "base/channel.hpp"
#include "desktop_shell/startup/shell.hpp"
#include "platform/global_shortcuts.hpp"
#include "recognition/requests.hpp"

namespace tavrin::desktop_shell::inline startup {

// The dictation shortcut's presses and releases as the portal tells them, made into dictation
// actions the way Tavrin's own shortcut matcher makes them from key events: a hold talks until
// the release, a double tap (two presses within 300 ms) locks hands-free, and in toggle mode a
// tap starts and the next press stops. The portal tells of nothing but the shortcut, so no other
// key can interfere here.
class PortalTaps {
 public:
  struct Modes {
    bool toggle_mode = false;      // the shortcut mode is toggle
    bool double_tap_lock = true;   // a double tap locks hands-free
    bool double_tap_only = false;  // only a double tap starts (with a chord that has a key)
    bool tap_or_hold = false;      // in toggle mode, a long hold is push-to-talk (Labs)
  };
  // `toggle`: the first press of a gesture, which starts a dictation or ends one that a command
  // started; the controller knows which.
  enum class Action : std::uint8_t { none, toggle, start, stop };

  Action on(bool pressed, std::uint64_t at_ms, const Modes& modes);

 private:
  enum class State : std::uint8_t { idle, held, held_after_quick_repress, first_down, first_up, second_down, latched };
  State state_ = State::idle;
  std::optional<std::uint64_t> mark_;        // the release that may begin a double tap
  std::optional<std::uint64_t> pressed_at_;  // the press of the hold
};

// The shortcuts the portal is asked for: ids "dictation", "paste-last" and (while captures are
// on) "capture", each with its description and its chord in the portal's trigger syntax.
std::vector<platform::global_shortcuts::Shortcut> portal_shortcuts_of(const app_settings::ShortcutBindings& bindings);

// The portal's trigger for a stored chord; empty for a mouse button, which no portal binds.
std::string portal_trigger(const app_settings::hotkeys::Hotkey& hotkey);

// Binds `bindings` when this session's portal offers global shortcuts (and Tavrin's own tap does
// not see every key); none otherwise. `status`, when given, is told of the desktop's bindings.
// While it runs, every change of the published bindings binds them again.
std::unique_ptr<platform::global_shortcuts::Session> start_portal_shortcuts(
    base::Sender<recognition::ListenerRequest> listener, std::shared_ptr<RuntimeStatus> status,
    const app_settings::ShortcutBindings& bindings);
// Ends the session, and with it the window's way to the desktop's dialog.
void stop_portal_shortcuts(std::unique_ptr<platform::global_shortcuts::Session>& session);

}  // namespace tavrin::desktop_shell::startup
