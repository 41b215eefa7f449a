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
#include "kivra/app/app_handle.hpp"
#include "desktop_shell/status_item/status_install.hpp"

namespace tavrin::desktop_shell::inline startup {

// What the setup asks of the app around the status item; each runs on the main thread.
struct StatusSetupHooks {
  // Asks the Kivra app to show its main window and brings the app forward.
  std::function<void()> show_main_window;
  // Whether the Kivra app exists and reports its main window as visible.
  std::function<bool()> window_visible;
  // Applies the Dock icon (the activation policy): shown or not.
  std::function<void(bool shown)> apply_dock_icon;
  // Shows the window a message (English, translated where it shows) that says where the menu is.
  std::function<void(std::string text)> say_where_the_menu_is;
};

// What a GNOME desktop without a tray (no AppIndicator extension) is told once: the window is the
// menu, how it comes back and quits, and what gives GNOME a tray.
inline constexpr const char* kNoTrayOnGnome =
    "This desktop shows no tray icons, so Tavrin's menu is this window. Closing it keeps Tavrin running (start "
    "Tavrin again to bring it back), and Ctrl+Q quits. GNOME shows tray icons with the AppIndicator extension "
    "(gnome-shell-extension-appindicator).";

// Shown while the window is visible; otherwise when `show_dock_icon` is on or there is no status
// item, since without one only the taskbar entry leads back to the app.
bool dock_icon_shown(bool window_visible, bool show_dock_icon, bool status_item_installed);

// Installs the status item; on a failure logs "could not install Tavrin status item; opening the
// window" with the failure and shows the main window, which on a GNOME desktop also says where the
// menu is (`kNoTrayOnGnome`). Then applies the Dock-icon rule. The result
// is the pump's end of the status actions, none without an item.
std::optional<base::Receiver<status_item::StatusAction>> set_up_status_item(status_item::StatusItemSetup setup,
                                                                            bool show_dock_icon,
                                                                            const StatusSetupHooks& hooks);

// What the main-thread setup takes over from start-up, kept in the main thread's slot until it
// runs.
struct PendingSetup {
  status_item::StatusItemSetup status;
  bool show_dock_icon = false;
  StatusSetupHooks hooks;
  // Hands the pump the status actions (none without an item), starts the pump timer and runs
  // the first tick.
  std::function<void(std::optional<base::Receiver<status_item::StatusAction>>)> start_pump;
};
// Puts `setup` in the slot, replacing one that has not run yet.
void store_pending_setup(PendingSetup setup);
// Once the event loop runs: takes the setup out of the slot, installs the status item (or opens
// the window, see `set_up_status_item`), applies the Dock-icon rule and starts the pump. A second
// call finds the slot empty and does nothing; off the main thread it logs "Tavrin's main-thread
// setup ran off the main thread" and leaves the setup in its slot.
void main_thread_setup();

// The running app as the status item's owner: a click on the icon shows the window, and tasks
// run on the Kivra app's main thread.
std::shared_ptr<status_item::StatusOwner> app_status_owner(kivra::app::AppHandle app,
                                                           std::shared_ptr<history::History> history);

// "the listener panicked: {}" with the payload's text (a text or an exception's message), else
// "unknown cause".
std::string panic_message(const std::exception_ptr& payload);

}  // namespace tavrin::desktop_shell::startup
