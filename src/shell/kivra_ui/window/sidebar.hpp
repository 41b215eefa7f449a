#pragma once
// The main window's left column: the brand, the navigation between the panes, the card that asks
// the user to sign in to the cloud account, the updater's control and status, and the version.
// It reads the window state and changes nothing while building; its handlers change the state or
// send the window's host requests.

#include <optional>
#include <string>
#include <string_view>

#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"
#include "updater/updater.hpp"

namespace kivra::el {
struct Drag;
}
namespace kivra::edit::keys {
struct KeyEvent;
}
namespace kivra::el::tx {
class Tx;
}

namespace tavrin::kivra_ui::inline window {

// The pane's translated title ("HUD Lab" stays English).
std::string pane_title(Pane pane);
// The pane's navigation key, "nav-dictation" to "nav-activity".
std::string_view nav_key(Pane pane);

// The sidebar row of a pane: its icon and title, 28 high, with a hover box; a press selects it,
// and so does a drag at its start (its moves and its end do nothing).
// On the narrow window's rail (`rail`) the row shows its icon alone, its title as label and tool tip.
kivra::el::El nav_row(const ViewContext& context, Pane pane, bool selected, bool rail = false);
// The Labs entry ("Labs", nav-labs) while Labs is available, selected while its page is open.
std::optional<kivra::el::El> labs_nav_entry(const ViewContext& context, const DesktopWindowState& state);

// "What's new": the running app's window opens the release notes' link when it is an https
// address; any other becomes the visible error "open failed for {link}: not a web address".
void open_release_notes(DesktopWindowState& state, kivra::el::tx::Tx& tx, const std::string& link);

void navigation_drag(DesktopWindowState& state, kivra::el::Drag& drag, kivra::el::tx::Tx& tx, Pane pane);

kivra::el::El sidebar(const ViewContext& context, const DesktopWindowState& state);

// The update view of the running updater's state: none without an updater, the status managed
// while the administrator's policy turns updates off.
std::optional<UpdateView> update_view_of(const updater::Updater* running, bool managed);

// The window's number shortcuts: Control with 1 to the number of sections selects that section,
// as a click on its row does. False for any other key, and while the first run covers the panes.
bool section_shortcut(DesktopWindowState& state, const kivra::edit::keys::KeyEvent& key, kivra::el::tx::Tx& tx);

}  // namespace tavrin::kivra_ui::window
