#pragma once
// The detail of a selected item, as the history and meetings pages show it: a header with the
// title, its meta line and its actions, over a body that scrolls in an inset area.

#include <string>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui::inline pieces {

kivra::el::El detail_header(kivra::el::El title, std::vector<kivra::el::El> meta, std::vector<kivra::el::El> actions);
// A detail pane under `key`: its header above its body, which scrolls in an inset area.
kivra::el::El detail_pane(const ViewContext& context, std::string key, kivra::el::El title,
                          std::vector<kivra::el::El> meta, std::vector<kivra::el::El> actions, kivra::el::El body);

}  // namespace tavrin::kivra_ui::pieces
