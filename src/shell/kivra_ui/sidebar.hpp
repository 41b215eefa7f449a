#pragma once
// The main window's left column: the brand, the navigation between the panes, the card that asks
// the user to sign in to the cloud account, the updater's control and status, and the version.
// It reads the window state and changes nothing while building; its handlers change the state or
// send the window's host requests.

#include <optional>
#include <string>
#include <string_view>

#include "kivra_ui/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace kivra::el::tx {
class Tx;
}

namespace tavrin::kivra_ui {

// The pane's translated title ("HUD Lab" stays English).
std::string pane_title(Pane pane);
// The pane's navigation key, "nav-dictation" to "nav-activity".
std::string_view nav_key(Pane pane);

// The sidebar row of a pane: its icon and title, 28 high, with a hover box; a press selects it.
kivra::el::El nav_row(const ViewContext& context, Pane pane, bool selected);
// The Labs entry ("Labs", nav-labs) while Labs is available, selected while its page is open.
std::optional<kivra::el::El> labs_nav_entry(const ViewContext& context, const DesktopWindowState& state);

// Asks the running app for the browser sign-in with the edited transcription language.
void start_sign_in(DesktopWindowState& state);

kivra::el::El sidebar(const ViewContext& context, const DesktopWindowState& state);

}  // namespace tavrin::kivra_ui
