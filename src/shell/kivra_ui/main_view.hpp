#pragma once
// The main window's root view: the sidebar always, and beside it the pane it navigates (the Labs
// page over the pane while that is open). Panes whose pages are not built yet show their title
// over an empty card.

#include <optional>

#include "kivra_ui/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui {

kivra::el::El main_window_view(const ViewContext& context, const DesktopWindowState& state);

}  // namespace tavrin::kivra_ui
