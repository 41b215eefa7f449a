// Whether a listed element lies in a row the text selection holds: a trace passes over its empty
// boxes as it would a row out of the window.

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/listing/steps.hpp"

namespace kivra::runtime {

bool ListingSteps::held_by_selection_row(const RuntimeCore& rt, std::string_view path) {
  for (const auto& [list, state] : rt.virtual_rows_.virtual_lists) {
    if (state.selection_rows.empty() || !path.starts_with(list) || path.size() <= list.size() || path[list.size()] != '/') {
      continue;
    }
    // The row's path is the list's path and the row key; what lies under it is held with it.
    const std::string_view below = path.substr(list.size() + 1);
    for (const std::string& row : state.selection_rows) {
      if (below.starts_with(row) && (below.size() == row.size() || below[row.size()] == '/')) return true;
    }
  }
  return false;
}

}  // namespace kivra::runtime
