#pragma once
// The app's main menu and the object its items and the application's notifications reach. X11
// has no global menu bar: the menu becomes Kivra's in-memory menu tree, which nothing draws, and
// its actions are reached from the tray, the window and the key equivalents the window offers
// the tree first, Control standing for Command.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/report.hpp"
#include "kivra/app/app_handle.hpp"
#include "desktop_shell/startup/launch.hpp"

namespace tavrin::desktop_shell::status_item::main_menu {

// What a menu item asks of the `MenuTarget`.
enum class MenuAction : std::uint8_t {
  check_for_updates,
  show_settings,
  hide_tavrin,
  quit_tavrin,
  close_window,
  toggle_playground,
  minimize_window,
};

struct MenuItem {
  std::string title;                 // translated, except where the menu keeps a name
  std::optional<std::string> key;    // the key equivalent with Control; "D" implies Shift
  std::optional<MenuAction> action;  // none: a separator
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
  friend bool operator==(const Menu&, const Menu&) = default;
};

using MainMenu = std::vector<Menu>;

// The menus "Tavrin", "File", "View" and "Window" in the interface language; "Check for
// Updates…" and its separator only when updates are not managed by policy.
MainMenu main_menu_tree(bool updates_managed);

class MenuTarget;

// Builds the tree, keeps it (`installed_main_menu`) and hands it to Kivra's menu tree as the
// app's main menu, every item aimed at `target`, so that their key equivalents run in the
// window (the titles follow the interface language on every rebuild). Main thread.
void build_main_menu(bool updates_managed, std::weak_ptr<MenuTarget> target = {});
// The tree the native menu interface holds: the last one built, none before the first.
std::optional<MainMenu> installed_main_menu();

// What the target reaches outside itself; every part may be none, and then does nothing.
struct MenuTargetParts {
  // The published Kivra app handle of the main window; none before start-up published it.
  std::function<std::optional<kivra::app::AppHandle>()> app;
  // Brings the app forward (`show_app`).
  std::function<void(const kivra::app::AppHandle&)> show;
  // Asks the main window for its default page; the window's model picks it.
  std::function<void(const kivra::app::AppHandle&)> navigate_default;
  // Marks the main window's update check as asked for.
  std::function<void(const kivra::app::AppHandle&)> mark_update_check;
  // The updater's check; none: the updater is not running.
  std::function<base::Result<void>()> check_for_updates;
  // Hides every window of the app; called on the main thread only.
  std::function<void()> hide_application;
  // Minimises the focused window; false: there is none.
  std::function<bool()> minimize_key_window;
  std::function<bool()> playground_enabled;
  // Toggles the Labs playground on the app.
  std::function<void(const kivra::app::AppHandle&)> toggle_playground;
  // Whether the app shows a taskbar entry (the regular activation policy), and whether a window
  // of it has the focus.
  std::function<bool()> activation_regular;
  std::function<bool()> has_key_window;
  // The platform's launch event; none: none was given.
  std::function<std::optional<LaunchEvent>()> launch_event;
};

// The target of the main menu's items and the observer of the application's launch and
// activation. A plain object of the main thread.
class MenuTarget {
 public:
  explicit MenuTarget(MenuTargetParts parts) : parts_(std::move(parts)) {}

  void perform(MenuAction action);
  void show_settings();
  void check_for_updates();
  void hide_tavrin();
  // Quits through the Kivra app; when the event loop ends, start-up runs the process exit.
  void quit_tavrin();
  void close_window();
  void toggle_playground();
  void minimize_window();
  // The Linux reopen event (a second launch): as `show_settings`.
  void handle_reopen();
  // A login item's launch keeps the window closed until the first activation has passed; every
  // other launch shows the app.
  void application_did_finish_launching();
  void application_did_become_active();

  bool launched_as_login_item() const { return launch_.launched_as_login_item.load(); }

 private:
  std::optional<kivra::app::AppHandle> app() const;
  MenuTargetParts parts_;
  LaunchMemory launch_;
};

}  // namespace tavrin::desktop_shell::status_item::main_menu
