// Growth rows in paint: a list's rows are drawn one below the other at the heights their tracks
// show this frame, so that a row that opens pushes the rows below it down as it grows and a row
// that folds lets them up as it shrinks, while layout already holds every row at its new place;
// the content of a row with a running slide is drawn where the slide shows it.

#include <algorithm>
#include <unordered_map>

#include "kivra/runtime/paint/paint.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/paint/steps.hpp"

namespace kivra::runtime {

namespace {

// Closer than this to its target a row counts as at its height: drawn unclipped, not growing.
constexpr float kRowRest = 0.01F;

// Whether a row shown at `current` must keep its content inside that height: it is on its way
// to another height, or its laid-out content is taller than what it shows yet.
bool row_clips(const growth::GrowTrack& track, float laid_out) {
  return track.current < track.target - kRowRest || track.current > track.target + kRowRest ||
         track.current + kRowRest < laid_out;
}

}  // namespace

void PaintSteps::paint_growth_rows(const RuntimeCore& rt, paint::Scratch& sc) {
  const std::size_t n = rt.arena_.nodes.size();
  sc.growth_offset.assign(n, 0.0F);
  sc.row_height.assign(n, -1.0F);
  sc.row_clip.assign(n, -1.0F);
  sc.growth_lifts.clear();
  if (rt.growth_.row_tracks.empty()) return;
  for (const auto& [owner_id, stack] : rt.growth_.stacks) {
    if (stack.rows.empty()) continue;
    const auto owner = rt.arena_.id_index.find(owner_id);
    if (owner == rt.arena_.id_index.end() || owner->second >= n) continue;
    const types::Node& node = rt.arena_.nodes[owner->second];
    if (!node.cold || !node.cold->growth) continue;
    // A virtual list mounts only the rows of its window, below a spacer that stands for the rows
    // above it; its scroller already moves the whole list, so the rows stack from the top of the
    // first mounted row rather than from the list's own top.
    const bool windowed = std::ranges::find(rt.virtual_rows_.virtual_lists, *node.path,
                                            &std::pair<std::string, el::virtual_list::VirtualList>::first) != rt.virtual_rows_.virtual_lists.end();
    // The list's own height is its growth track's, which paint reads by itself.
    float acc = node.box.y0 + stack.lead;
    bool started = !windowed;
    bool first = true;
    for (const std::uint64_t row : stack.rows) {
      const auto track = rt.growth_.row_tracks.find(row);
      if (track == rt.growth_.row_tracks.end()) continue;
      const auto at = rt.arena_.id_index.find(types::NodeId{row});
      const bool live = at != rt.arena_.id_index.end() && at->second < n;
      if (!started) {
        if (!live) continue;
        acc = rt.arena_.nodes[at->second].box.y0;
        started = true;
      } else if (!first) {
        acc += stack.gap;
      }
      first = false;
      const growth::GrowTrack& shown = track->second;
      // A row that folds away has no node left; the room it still takes moves the rows below.
      if (live) {
        const std::uint32_t i = at->second;
        sc.growth_offset[i] = acc - rt.arena_.nodes[i].box.y0;
        sc.row_height[i] = shown.current;
        if (row_clips(shown, rt.arena_.nodes[i].box.height())) sc.row_clip[i] = shown.current;
        if (const float lift = shown.lift(); lift > 0.0F) sc.growth_lifts.emplace_back(i, lift);
      }
      acc += shown.current;
    }
  }
}

void PaintSteps::paint_content_slides(const RuntimeCore& rt, paint::Scratch& sc) {
  std::unordered_map<std::uint32_t, float> by_row;
  for (const auto& [list, stack] : rt.growth_.stacks) {
    for (const content_slide::Slide& slide : stack.slides.slides) {
      const auto at = rt.arena_.id_index.find(types::NodeId{slide.content_id});
      if (at != rt.arena_.id_index.end() && at->second < rt.arena_.nodes.size()) by_row[at->second] += slide.offset;
    }
  }
  if (by_row.empty()) return;
  // Each child of a sliding row takes the offset, and hands it down to its own subtree.
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size() && i < sc.growth_offset.size(); ++i) {
    if (!rt.arena_.nodes[i].parented()) continue;
    if (const auto row = by_row.find(rt.arena_.nodes[i].parent); row != by_row.end()) sc.growth_offset[i] += row->second;
  }
}

}  // namespace kivra::runtime
