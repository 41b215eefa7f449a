// What the interaction trace reads of a listed element beside its geometry: the names it traces
// the element under, and whether the element is only an empty box of a row the text selection
// holds, which a trace passes over as it would a row out of the window.

#include "kivra/el/el.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

void RuntimeCore::trace_facts(const types::Node& node, const el::El* built, elements::ElementInfo& e) const {
  if (built != nullptr) {
    e.trace_name = built->static_name;
    if (built->rare) e.trace_namespace = built->rare->inherited_names;
  }
  if (node.text || node.background.a > 0.0F || !node.path) return;
  if (built != nullptr) {
    const el::VisualBlock& v = built->visual;
    if (v.fill.a > 0.0F || (v.border_width > 0.0F && v.border_color.a > 0.0F)) return;
  }
  e.hidden_in_traces = held_by_selection_row(*node.path);
}

bool RuntimeCore::held_by_selection_row(std::string_view path) const {
  for (const auto& [list, state] : virtual_lists) {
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
