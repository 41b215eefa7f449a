#pragma once
// The settings on a desktop without a shortcuts portal: the commands to bind in the desktop's own
// keyboard settings, one row each, which the Dictation page shows in place of the shortcut rows it
// cannot offer.

#include <string>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui {
struct DesktopWindowState;
}

namespace tavrin::kivra_ui::inline window::platform_settings {

// The commands to bind on a desktop without a shortcuts portal.
kivra::el::El manual_shortcuts(const DesktopWindowState& state, const ViewContext& context);
kivra::el::El command_row(const ViewContext& context, std::string key, std::string title, std::string description,
                          const std::vector<std::string>& commands);

}  // namespace tavrin::kivra_ui::window::platform_settings
