#pragma once
// Tavrin's shortcuts through the desktop portal, where a Wayland desktop offers global shortcuts:
// the dictation and paste-last shortcuts are bound with the portal, its presses and releases
// reach the dictation controller as its own requests, and the desktop's bindings reach the
// window through the runtime status.

#include <memory>
#include <string>
#include <vector>

#include "app_settings/apply.hpp"
#include "base/channel.hpp"
#include "desktop_shell/startup/shell.hpp"
#include "platform/global_shortcuts.hpp"
#include "recognition/requests.hpp"

namespace tavrin::desktop_shell::inline startup {

// The shortcuts the portal is asked for: ids "dictation" and "paste-last", each with its
// description and its chord in the portal's trigger syntax.
std::vector<platform::global_shortcuts::Shortcut> portal_shortcuts_of(const app_settings::ShortcutBindings& bindings);

// The portal's trigger for a stored chord; empty for a mouse button, which no portal binds.
std::string portal_trigger(const app_settings::hotkeys::Hotkey& hotkey);

// Binds `bindings` when this session's portal offers global shortcuts (and Tavrin's own tap does
// not see every key); none otherwise. `status`, when given, is told of the desktop's bindings.
std::unique_ptr<platform::global_shortcuts::Session> start_portal_shortcuts(
    base::Sender<recognition::ListenerRequest> listener, std::shared_ptr<RuntimeStatus> status,
    const app_settings::ShortcutBindings& bindings);
// Ends the session, and with it the window's way to the desktop's dialog.
void stop_portal_shortcuts(std::unique_ptr<platform::global_shortcuts::Session>& session);

}  // namespace tavrin::desktop_shell::startup
