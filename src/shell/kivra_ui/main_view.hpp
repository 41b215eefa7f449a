#pragma once
// The main window's root view: the sidebar always, and beside it the pane it navigates (the Labs
// page over the pane while that is open). Panes whose pages are not built yet show their title
// over an empty card.

#include <optional>

#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace kivra::el::tx {
class Tx;
}

namespace tavrin::kivra_ui {

kivra::el::El main_window_view(const ViewContext& context, const DesktopWindowState& state);

// The window became active or stopped being: once active, a playing explainer starts again and
// the host's record is brought up to date.
void window_focus_changed(DesktopWindowState& state, bool active, kivra::el::tx::Tx& tx);

}  // namespace tavrin::kivra_ui
