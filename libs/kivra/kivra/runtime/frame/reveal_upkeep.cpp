// The upkeep of kept positions and reveals after layout: which records stay, the rows of virtual
// lists that a reveal key names, and the scroll container a key scrolls in.

#include <algorithm>
#include <cmath>

#include "kivra/runtime/nodes/flatten.hpp"
#include "kivra/runtime/scroll/reveal.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/text/steps.hpp"

namespace kivra::runtime {

namespace {

// Position and size tracks: what the scene moves content under a kept or revealed element with.
constexpr kivra_motion::props::PropId kFrameProperty{1};
constexpr kivra_motion::props::PropId kHeightProperty{11};

bool vertical_scroller(const el::El* element) {
  return element != nullptr && element->scroll_kind != 2 && element->scroll_axis != 1;
}

}  // namespace

void records::Scrolling::forget_reveals_for(std::string_view container) {
  std::erase_if(reveals, [&](const sticky::Reveal& r) { return r.container == container; });
}

bool FrameSteps::animating_under(const RuntimeCore& rt, std::string_view container) {
  for (const types::Node& node : rt.arena_.nodes) {
    if (!node.path) continue;
    const std::string_view path = *node.path;
    const bool under = path == container ||
                       (path.size() > container.size() && path.starts_with(container) && path[container.size()] == '/');
    if (!under) continue;
    if (rt.motion_.scene.store.has_live_track(node.id, kFrameProperty) || rt.motion_.scene.store.has_live_track(node.id, kHeightProperty)) return true;
    // A row of a growth list moves everything below it on its own track, outside the scene.
    if (const auto row = rt.growth_.row_tracks.find(node.id.value); row != rt.growth_.row_tracks.end() && growth_unsettled(row->second)) return true;
  }
  return false;
}

bool FrameSteps::keep_still_valid(const RuntimeCore& rt, const sticky::Keep& keep) {
  const std::size_t n = std::min(rt.arena_.nodes.size(), rt.paint_.paint_scratch.screen.size());
  std::optional<std::uint32_t> node;
  for (std::uint32_t i = 0; i < n && !node; ++i) {
    if (rt.arena_.nodes[i].path && *rt.arena_.nodes[i].path == keep.key) node = i;
  }
  if (!node) return true;
  std::optional<std::uint32_t> container;
  for (std::uint32_t at = *node; rt.arena_.nodes[at].parented() && !container;) {
    at = rt.arena_.nodes[at].parent;
    if (vertical_scroller(rt.element_of(at))) container = at;
  }
  if (!container) return false;
  const auto state = rt.scrolling_.scrolls.find(rt.arena_.nodes[*container].id);
  if (state == rt.scrolling_.scrolls.end() || !state->second.pinned) return true;
  const double distance = double(rt.paint_.paint_scratch.screen[*node][1]) - rt.paint_.paint_scratch.screen[*container][1];
  return distance <= double(keep.offset) + 0.5;
}

void FrameSteps::forget_settled_stuck_rows(RuntimeCore& rt) {
  if (rt.scrolling_.keeps.empty() || rt.growth_.grow_tracks.empty()) return;
  // A stuck header is held where it was stuck only while the row under it grows; once that
  // growth has settled in a container that follows its bottom, the header sticks by its own
  // setting again.
  std::erase_if(rt.scrolling_.keeps, [&](const sticky::Keep& keep) {
    if (!keep.stuck_row) return false;
    const std::optional<std::uint32_t> row = rt.find_path(*keep.stuck_row);
    if (!row) return false;
    const auto track = rt.growth_.grow_tracks.find(rt.arena_.nodes[*row].id);
    if (track == rt.growth_.grow_tracks.end() || !(std::abs(track->second.target - track->second.current) < 0.5F)) return false;
    const std::optional<std::uint32_t> container = rt.find_path(keep.container);
    if (!container) return false;
    const auto state = rt.scrolling_.scrolls.find(rt.arena_.nodes[*container].id);
    return state != rt.scrolling_.scrolls.end() && state->second.pinned;
  });
}

void FrameSteps::keep_while_animating(RuntimeCore& rt) {
  std::erase_if(rt.scrolling_.keeps, [&](const sticky::Keep& keep) { return !FrameSteps::animating_under(rt, keep.container); });
}

bool FrameSteps::reveal_target_in_container(const RuntimeCore& rt, const sticky::Reveal& reveal) {
  std::optional<std::uint32_t> target;
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size() && !target; ++i) {
    if (!rt.arena_.nodes[i].named(reveal.key) || types::in_leaving_subtree(rt.arena_.nodes, i)) continue;
    const auto& parent = rt.arena_.nodes[i].parented() ? rt.arena_.nodes[rt.arena_.nodes[i].parent].path : nullptr;
    if (!rt.arena_.nodes[i].parented() || flatten::in_scope(parent ? std::string_view(*parent) : std::string_view{}, reveal.scope)) {
      target = i;
    }
  }
  if (!target) {
    const auto mark = TextSteps::mark_rect(rt, reveal.key, reveal.scope ? std::optional<std::string_view>(*reveal.scope) : std::nullopt);
    if (mark && !types::in_leaving_subtree(rt.arena_.nodes, mark->first)) target = mark->first;
  }
  if (!target) return false;
  for (std::uint32_t at = *target; rt.arena_.nodes[at].parented();) {
    at = rt.arena_.nodes[at].parent;
    if (vertical_scroller(rt.element_of(at))) return rt.arena_.nodes[at].path && *rt.arena_.nodes[at].path == reveal.container;
  }
  return false;
}

bool FrameSteps::reveal_still_needed(const RuntimeCore& rt, const sticky::Reveal& reveal) {
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
    if (!rt.arena_.nodes[i].path || *rt.arena_.nodes[i].path != reveal.container) continue;
    const auto state = rt.scrolling_.scrolls.find(rt.arena_.nodes[i].id);
    if (state != rt.scrolling_.scrolls.end() && state->second.bottom_glide != 0) return true;
    break;
  }
  return FrameSteps::animating_under(rt, reveal.container) && FrameSteps::reveal_target_in_container(rt, reveal);
}

std::optional<RuntimeCore::VirtualRow> FrameSteps::virtual_row_of(const RuntimeCore& rt, std::string_view list, std::string_view key) {
  const auto found = std::ranges::find_if(rt.virtual_rows_.virtual_lists, [&](const auto& entry) { return entry.first == list; });
  if (found == rt.virtual_rows_.virtual_lists.end()) return std::nullopt;
  const el::virtual_list::VirtualList& rows = found->second;
  const auto row = reveal::row_of(rows, list, key);
  if (!row) return std::nullopt;
  const double lead = double(rows.top) + rows.pad_top;
  RuntimeCore::VirtualRow out;
  out.list = std::string(list);
  out.top = lead + rows.prefix(*row);
  out.height = rows.height(rows.keys()[*row]);
  out.view = rows.viewport_height;
  out.extent = lead + rows.prefix(rows.keys().size()) + rows.pad_bottom;
  return out;
}

}  // namespace kivra::runtime
