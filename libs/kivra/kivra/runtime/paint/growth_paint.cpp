// Growth rows in paint: a list's rows are drawn one below the other at the heights their tracks
// show this frame, so that a row that opens pushes the rows below it down as it grows and a row
// that folds lets them up as it shrinks, while layout already holds every row at its new place.

#include "kivra/runtime/paint/paint.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

void RuntimeCore::paint_growth_rows(paint::Scratch& sc) const {
  const std::size_t n = nodes.size();
  sc.growth_offset.assign(n, 0.0F);
  sc.row_height.assign(n, -1.0F);
  if (row_tracks.empty()) return;
  for (const auto& [owner_id, stack] : stacks) {
    if (stack.rows.empty()) continue;
    const auto owner = id_index.find(owner_id);
    if (owner == id_index.end() || owner->second >= n) continue;
    const types::Node& node = nodes[owner->second];
    if (!node.cold || !node.cold->growth) continue;
    // A virtual list's rows sit between its spacers at the heights it measured.
    if (std::ranges::find(virtual_lists, *node.path, &std::pair<std::string, el::virtual_list::VirtualList>::first) !=
        virtual_lists.end()) {
      continue;
    }
    // The list's own height is its growth track's, which paint reads by itself.
    float acc = node.box.y0 + stack.lead;
    bool first = true;
    for (const std::uint64_t row : stack.rows) {
      const auto track = row_tracks.find(row);
      if (track == row_tracks.end()) continue;
      if (!first) acc += stack.gap;
      first = false;
      // A row that folds away has no node left; the room it still takes moves the rows below.
      if (const auto at = id_index.find(types::NodeId{row}); at != id_index.end() && at->second < n) {
        sc.growth_offset[at->second] = acc - nodes[at->second].box.y0;
        sc.row_height[at->second] = track->second.current;
      }
      acc += track->second.current;
    }
  }
}

}  // namespace kivra::runtime
