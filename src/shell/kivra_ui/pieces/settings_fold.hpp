#pragma once
// What the settings pages share for their search and their folds: whether a row's text matches the
// settings search, and the Advanced toggle that opens or closes a fold.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::inline pieces {

// Whether the query (trimmed, case ignored) is empty or found in the text or the second text.
bool settings_search_matches(std::string_view query, std::string_view text,
                             std::optional<std::string_view> second = std::nullopt);
// The Advanced toggle of a fold: adds the fold to the open ones, or removes it.
kivra::el::El advanced_toggle(const DesktopWindowState& state, const ViewContext& context, std::uint8_t fold);

}  // namespace tavrin::kivra_ui::pieces
