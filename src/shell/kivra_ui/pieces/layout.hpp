#pragma once
// The main window's common frame: the list column with its heading, the scrolling inset area,
// the detail card with its facts, the notices column and the centred empty state. Pure builders:
// they read no window state and register no handlers.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui::inline pieces {

kivra::el::El empty_state(const ViewContext& context, std::string key, RowIcon icon, std::string title,
                          std::optional<std::string> hint);
kivra::el::El list_column(const ViewContext& context, kivra::el::El header, std::string list_key, kivra::el::El list);
// The list column's frame: 316 points wide, the header above `area`. A list that must be its scroll
// area's own content (a virtual list) builds its area itself and takes this frame.
kivra::el::El list_column_frame(kivra::el::El header, kivra::el::El area);
// A scrolling column whose edges fade over `top` and `bottom`; `pinned` keeps it at its end, and
// `anchored` keeps the row at its top where it is when a resize rewraps what lies above.
kivra::el::El inset_area(const ViewContext& context, std::string key, kivra::el::El content, bool pinned, float top,
                         float bottom, bool anchored = false);
// The list column beside the detail card; `stacked` (a narrow window, too narrow for both side by
// side) puts the list above the card, at the page's whole width.
kivra::el::El detail_card(const ViewContext& context, std::string key, kivra::el::El list_column,
                          kivra::el::El detail, bool stacked = false);
kivra::el::El facts(const ViewContext& context, const std::vector<std::pair<std::string, std::string>>& facts);
kivra::el::El column_heading(const ViewContext& context, std::string key, std::string text, bool flush);
kivra::el::El notices(std::vector<kivra::el::El> notices);

}  // namespace tavrin::kivra_ui::pieces
