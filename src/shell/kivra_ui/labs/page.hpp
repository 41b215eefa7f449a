#pragma once
// The Labs page: the group chips, the features by group in foldable grids of cards, filtered by
// the page's search, chip and on-only tab, and the footer with the feedback actions.

#include <cstdint>
#include <string>

#include "kivra_ui/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::labs {

// The group's translated title; any number past the table is "Shortcuts".
std::string group_title(std::uint8_t group);
kivra::el::El labs_page(const ViewContext& context, const DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::labs
