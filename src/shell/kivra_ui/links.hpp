#pragma once
// The main window's handler of the links the platform hands the app: settings and Labs links,
// then story links. Every link, handled or not, brings the window to the front.

#include <functional>
#include <string_view>

#include "kivra_ui/stories/story_link.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui {

// What opening a link reaches beyond the window's state.
struct LinkReach {
  story_link::Playground playground;
  std::function<void()> show_app;  // brings the app forward and shows its window
};

// Opens one link; problems become warnings under "tavrin::kivra_ui".
void open_link(DesktopWindowState& state, std::string_view link, kivra::el::tx::Tx& tx, const LinkReach& reach);

}  // namespace tavrin::kivra_ui
