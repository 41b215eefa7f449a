#pragma once
// The modal layer of the window's selects and menus: while one is open, a transparent scrim
// covers the window behind it, and pressing the scrim or dismissing the pop-up closes the
// window's open layer without a choice. Which pop-up is open is the window state's, not the
// widget's.

#include "kivra_kit/menu.hpp"
#include "kivra_kit/select.hpp"

namespace tavrin::kivra_ui::inline pieces {

// The widget with its backdrop (a scrim keyed "{key}-scrim") and its content's dismiss handler
// set. Call it after the widget's key, value and open flag are set, before it is built.
kivra_kit::select::Select with_scrim(kivra_kit::select::Select select);
kivra_kit::menu::Menu with_scrim(kivra_kit::menu::Menu menu);

}  // namespace tavrin::kivra_ui::pieces
