#pragma once
// The status item's part of the main-thread setup, which runs once the event loop has started:
// install the item, or, where the desktop has no tray, open the window instead so that the app can
// always be reached; then the Dock-icon rule. Beside it, the text for a thread that ended by
// panicking.

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "macos_kivra/status_install.hpp"

namespace tavrin::macos_kivra {

// What the setup asks of the app around the status item; each runs on the main thread.
struct StatusSetupHooks {
  // Asks the Kivra app to show its main window and brings the app forward.
  std::function<void()> show_main_window;
  // Whether the Kivra app exists and reports its main window as visible.
  std::function<bool()> window_visible;
  // Applies the Dock icon (the activation policy): shown or not.
  std::function<void(bool shown)> apply_dock_icon;
};

// Shown while the window is visible; otherwise when `show_dock_icon` is on or there is no status
// item, since without one only the taskbar entry leads back to the app.
bool dock_icon_shown(bool window_visible, bool show_dock_icon, bool status_item_installed);

// Installs the status item; on a failure logs "could not install Tavrin status item; opening the
// window" with the failure and shows the main window. Then applies the Dock-icon rule. The result
// is the pump's end of the status actions, none without an item.
std::optional<base::Receiver<status_item::StatusAction>> set_up_status_item(status_item::StatusItemSetup setup,
                                                                            bool show_dock_icon,
                                                                            const StatusSetupHooks& hooks);

// "the listener panicked: {}" with the payload's text (a text or an exception's message), else
// "unknown cause".
std::string panic_message(const std::exception_ptr& payload);

}  // namespace tavrin::macos_kivra
