#pragma once
// What the settings pieces share to build their controls: a press handler that changes the main
// window's state and marks the window changed, and a text looked up in the interface language.

#include <functional>
#include <string>
#include <string_view>

#include "kivra/el/handler_kinds.hpp"

namespace tavrin::kivra_ui {

struct DesktopWindowState;

kivra::el::handler_kinds::Action window_press(std::function<void(DesktopWindowState&)> change);
std::string looked_up(std::string_view text);

}  // namespace tavrin::kivra_ui
