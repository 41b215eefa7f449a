#pragma once
// The Labs page: the group chips, the features by group in foldable grids of cards, filtered by
// the page's search, chip and on-only tab, and the footer with the feedback actions.

#include <cstdint>
#include <string_view>
#include <span>
#include <string>
#include <vector>

#include "kivra/text/icon.hpp"
#include "kivra_ui/labs/table.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::labs {

// "New in Labs": the rows of the newest day in `added_on` (YYYYMMDD by feature number), the
// highest feature number first, at most two; indices into `rows`. None without dates.
std::vector<std::size_t> newest_features(const std::vector<LabsRow>& rows, std::span<const std::uint32_t> added_on);

// One feature's card: the icon box, the "New" and "Dev" tags, the title and its switch (key
// "lab-<name>"), the description and, while on, the screenshots or keyboard-language section.
// A featured card ("lab-featured-<name>") never shows "New"; a locked row's switch cannot change.
// `shortcut_conflict`: the desktop keeps the screenshot chord (the screenshots section says so).
kivra::el::El lab_card(const ViewContext& context, const DesktopWindowState& state, const LabsRow& row, bool featured,
                       bool is_new, bool shortcut_conflict);
// The cards of `rows` in order ("lab-card-<name>"), "New" on those whose `added_day` is `newest`
// (YYYYMMDD; 0: none is new).
std::vector<kivra::el::El> lab_cards(const ViewContext& context, const DesktopWindowState& state,
                                     const std::vector<const LabsRow*>& rows, std::uint32_t newest,
                                     bool shortcut_conflict);
// The day a row's feature came to Labs (the cards' order, `labs::INTRODUCED_ON`); 0 for a
// feature past the table.
std::uint32_t added_day(const LabsRow& row);
// The icon a card draws for a row's icon name; null for a name it has none for.
const kivra::text::icon::Icon* lab_glyph(std::string_view name);

// The group's translated title; any number past the table is "Shortcuts".
std::string group_title(std::uint8_t group);
kivra::el::El labs_page(const ViewContext& context, const DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::labs
