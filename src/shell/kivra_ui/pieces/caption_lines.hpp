#pragma once
// Prepared lines of text (a statistics block's) as the block's line elements.

#include <string>
#include <vector>

#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui::inline pieces {

// The parent with one wrapping text "line{n}" per text, in the small style and secondary colour.
kivra::el::El caption_lines(kivra::el::El parent, std::vector<std::string> texts, const ViewContext& context);

}  // namespace tavrin::kivra_ui::pieces
