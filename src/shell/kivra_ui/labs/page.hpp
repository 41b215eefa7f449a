#pragma once
// The Labs page: the group chips, the features by group in foldable grids of cards, filtered by
// the page's search, chip and on-only tab, and the footer with the feedback actions.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kivra_ui/labs.hpp"
#include "kivra_ui/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::labs {

// "New in Labs": the rows of the newest day in `added_on` (YYYYMMDD by feature number), the
// highest feature number first, at most two; indices into `rows`. None without dates.
std::vector<std::size_t> newest_features(const std::vector<LabsRow>& rows, std::span<const std::uint32_t> added_on);

// The group's translated title; any number past the table is "Shortcuts".
std::string group_title(std::uint8_t group);
kivra::el::El labs_page(const ViewContext& context, const DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::labs
