#pragma once
// A dictation's failure said where the user will see it, beyond the HUD's moment: in the main
// window while it is on screen, else as a desktop notification. A dictation left on the
// clipboard is always a notification: the user is in the window it could not reach.

#include <functional>
#include <string>
#include <string_view>

#include "kivra/app/app.hpp"
#include "kivra_hud/hud_update.hpp"

namespace tavrin::desktop_shell::inline workers {

struct FailureOutlets {
  std::function<bool()> window_visible;
  std::function<void(std::string)> show_in_window;
  std::function<void(std::string summary, std::string body)> notify;
};

// Passes the failure a HUD update carries to one outlet, and a text left on the clipboard to the
// desktop notification; nothing for every other update.
void tell_failure(const FailureOutlets& outlets, const kivra_hud::HudUpdate& update);

// Says that a copy found no clipboard (`text`, English) as a desktop notification, in the
// interface language: the user copied to paste into another window, not to look at Tavrin's.
void tell_copy_failure(const FailureOutlets& outlets, std::string_view text);

// The running app's outlets: the main window of `handle`, and the desktop's notification server
// reached on a thread of its own, so that a slow server never holds the main thread.
FailureOutlets app_failure_outlets(kivra::app::AppHandle handle);

}  // namespace tavrin::desktop_shell::workers
