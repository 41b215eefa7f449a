// Kept positions across a rebuild: where the elements the frame asked to keep were painted, and,
// right after the rebuild, the offsets that bring rows a virtual list no longer mounts back there.

#include <algorithm>
#include <cmath>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/rebuild/steps.hpp"
#include "kivra/runtime/scroll/steps.hpp"

namespace kivra::runtime {

namespace {

// A vertical scroll view: scrolling, and along an axis that is not horizontal only.
bool scrolls_vertically(const el::El* element) {
  return element != nullptr && element->scroll_kind != 2 && element->scroll_axis != 1;
}

}  // namespace

void FrameSteps::forget_keeps(RuntimeCore& rt, std::uint32_t container) {
  if (!rt.arena_.nodes[container].path) return;
  std::erase_if(rt.scrolling_.keeps, [&](const sticky::Keep& k) { return k.container == *rt.arena_.nodes[container].path; });
}

void FrameSteps::forget_reveals(RuntimeCore& rt, std::uint32_t container) {
  if (!rt.arena_.nodes[container].path) return;
  std::erase_if(rt.scrolling_.reveals, [&](const sticky::Reveal& r) { return r.container == *rt.arena_.nodes[container].path; });
}

bool FrameSteps::anchor_eligible(const RuntimeCore& rt, std::uint32_t container) {
  const auto& path = rt.arena_.nodes[container].path;
  if (!path || !rt.scrolling_.scrolls.contains(rt.arena_.nodes[container].id)) return false;
  return std::none_of(rt.scrolling_.keeps.begin(), rt.scrolling_.keeps.end(), [&](const sticky::Keep& k) { return k.container == *path; }) &&
         std::none_of(rt.scrolling_.reveals.begin(), rt.scrolling_.reveals.end(), [&](const sticky::Reveal& r) { return r.container == *path; });
}

std::optional<std::uint32_t> FrameSteps::choose_anchor(const RuntimeCore& rt, std::uint32_t container) {
  const auto is_list = [&](std::uint32_t node) {
    const auto& path = rt.arena_.nodes[node].path;
    return path && std::any_of(rt.virtual_rows_.virtual_lists.begin(), rt.virtual_rows_.virtual_lists.end(),
                               [&](const auto& entry) { return entry.first == *path; });
  };
  if (is_list(container)) return std::nullopt;
  const float top = rt.paint_.paint_scratch.screen[container][1];
  const float bottom = top + rt.paint_.paint_scratch.screen[container][3];
  for (std::uint32_t parent = container;;) {
    std::optional<std::uint32_t> child;
    bool has_children = false;
    for (std::uint32_t i = parent + 1; i < rt.arena_.nodes.size() && !child; ++i) {
      if (!rt.arena_.nodes[i].parented() || rt.arena_.nodes[i].parent != parent) continue;
      const render::Vec4& p = rt.paint_.paint_scratch.screen[i];
      const el::El* element = rt.element_of(i);
      const bool sticky = element != nullptr && element->rare && element->rare->sticky;
      if (p[2] > 0.0F && p[3] > 0.0F && p[1] < bottom && p[1] + p[3] > top + 0.5F && !sticky &&
          !types::in_leaving_subtree(rt.arena_.nodes, i)) {
        child = i;
      }
    }
    if (!child || is_list(*child)) return std::nullopt;
    if (rt.paint_.paint_scratch.screen[*child][1] >= top - 0.5F) return child;
    for (std::uint32_t i = *child + 1; i < rt.arena_.nodes.size() && !has_children; ++i) {
      has_children = rt.arena_.nodes[i].parented() && rt.arena_.nodes[i].parent == *child;
    }
    if (!has_children) return child;
    parent = *child;
  }
}

std::vector<std::string> FrameSteps::anchor_keys(const RuntimeCore& rt) {
  std::vector<std::string> out;
  if (!rt.scrolling_.anchored_rebuild || rt.paint_.paint_scratch.screen.size() != rt.arena_.nodes.size()) return out;
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
    const el::El* element = rt.element_of(i);
    if (element == nullptr || !element->rare || !element->rare->anchoring || element->scroll_axis == 1) continue;
    if (!FrameSteps::anchor_eligible(rt, i)) continue;
    if (const auto anchor = FrameSteps::choose_anchor(rt, i); anchor && rt.arena_.nodes[*anchor].path) out.push_back(*rt.arena_.nodes[*anchor].path);
  }
  return out;
}

void FrameSteps::capture_keeps(RuntimeCore& rt, el::tx::Tx& frame_tx) {
  std::vector<std::string> requests = FrameSteps::anchor_keys(rt);
  requests.insert(requests.end(), frame_tx.keeps.begin(), frame_tx.keeps.end());
  frame_tx.keeps.clear();
  // The painted places are those of the last paint, and only while it drew this arena.
  if (!rt.scrolling_.anchored_rebuild || rt.paint_.paint_scratch.screen.size() != rt.arena_.nodes.size()) return;
  for (const std::string& key : requests) {
    std::optional<std::uint32_t> node;
    for (std::uint32_t i = 0; i < rt.arena_.nodes.size() && !node; ++i) {
      if (rt.arena_.nodes[i].named(key) && !types::in_leaving_subtree(rt.arena_.nodes, i)) node = i;
    }
    if (!node || !rt.arena_.nodes[*node].parented() || !rt.arena_.nodes[*node].path) continue;
    std::optional<std::uint32_t> container;
    for (std::uint32_t at = *node; rt.arena_.nodes[at].parented() && !container;) {
      at = rt.arena_.nodes[at].parent;
      if (scrolls_vertically(rt.element_of(at)) && rt.arena_.nodes[at].path) container = at;
    }
    if (!container) continue;
    // A stuck top row between the element and its container stays where it was stuck.
    std::optional<std::string> stuck_row;
    float stuck_row_offset = 0.0F;
    std::optional<std::uint64_t> stuck_row_layer;
    if (rt.scrolling_.has_sticky && rt.paint_.paint_scratch.stuck_shift.size() == rt.arena_.nodes.size() && rt.paint_.paint_scratch.painted_scale.size() == rt.arena_.nodes.size()) {
      for (std::uint32_t at = *node; at != *container && rt.arena_.nodes[at].parented(); at = rt.arena_.nodes[at].parent) {
        const auto setting = ScrollingSteps::sticky_of(rt, at);
        if (!(rt.paint_.paint_scratch.stuck_shift[at] > 0.0F) || !setting || setting->edge != el::StickyEdge::Top || !rt.arena_.nodes[at].path) continue;
        stuck_row = *rt.arena_.nodes[at].path;
        if (const el::El* row = rt.element_of(at); row != nullptr && row->rare) stuck_row_layer = row->rare->layer;
        stuck_row_offset = (rt.paint_.paint_scratch.screen[at][1] - rt.paint_.paint_scratch.screen[*container][1]) /
                           std::max(rt.paint_.paint_scratch.painted_scale[*container], 0.0001F);
        break;
      }
    }
    FrameSteps::forget_keeps(rt, *container);
    FrameSteps::forget_reveals(rt, *container);
    sticky::Keep keep{.key = *rt.arena_.nodes[*node].path, .container = *rt.arena_.nodes[*container].path};
    keep.stuck_row = std::move(stuck_row);
    keep.stuck_row_offset = stuck_row_offset;
    keep.stuck_row_layer = stuck_row_layer;
    // The row of a virtual list that holds the element, for when the rebuild unmounts it.
    for (std::uint32_t at = *node; at != *container && rt.arena_.nodes[at].parented(); at = rt.arena_.nodes[at].parent) {
      const auto& parent = rt.arena_.nodes[rt.arena_.nodes[at].parent].path;
      if (!parent) continue;
      const bool is_list = std::any_of(rt.virtual_rows_.virtual_lists.begin(), rt.virtual_rows_.virtual_lists.end(),
                                       [&](const auto& entry) { return entry.first == *parent; });
      if (!is_list) continue;
      keep.list = *parent;
      keep.row = rt.arena_.nodes[at].key.value_or(std::string{});
      keep.row_offset = rt.arena_.nodes[*node].box.y0 - rt.arena_.nodes[at].box.y0;
      break;
    }
    keep.offset = rt.paint_.paint_scratch.unsnapped_top(*node) - rt.paint_.paint_scratch.unsnapped_top(*container);
    rt.scrolling_.keeps.push_back(std::move(keep));
  }
}

void FrameSteps::restore_keeps(RuntimeCore& rt) {
  if (rt.scrolling_.keeps.empty()) return;
  std::vector<sticky::Keep> taken = std::exchange(rt.scrolling_.keeps, {});
  for (int attempt = 0;; ++attempt) {
    // One scroll step with the records in place, so that bottom following sees them.
    rt.scrolling_.keeps = std::move(taken);
    rt.step_scrolling(0.0F);
    taken = std::exchange(rt.scrolling_.keeps, {});
    if (taken.empty()) break;
    bool changed = false;
    for (const sticky::Keep& keep : taken) {
      std::optional<std::uint32_t> container;
      std::optional<std::uint32_t> mounted;
      for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
        if (!rt.arena_.nodes[i].path) continue;
        if (!container && *rt.arena_.nodes[i].path == keep.container && scrolls_vertically(rt.element_of(i))) container = i;
        if (!mounted && *rt.arena_.nodes[i].path == keep.key) mounted = i;
      }
      if (!container) continue;
      // A mounted element is put back by the pass after layout, from where it is painted; while
      // the container's row stack has just changed, it must not follow the bottom meanwhile.
      if (mounted) {
        std::optional<std::uint32_t> nearest;
        for (std::uint32_t at = *mounted; rt.arena_.nodes[at].parented() && !nearest;) {
          at = rt.arena_.nodes[at].parent;
          if (scrolls_vertically(rt.element_of(at))) nearest = at;
        }
        const auto stack_child = nearest == container ? FrameSteps::first_stack_child(rt, *container) : std::nullopt;
        const auto stack = stack_child ? rt.growth_.stacks.find(rt.arena_.nodes[*stack_child].id) : rt.growth_.stacks.end();
        if (const auto state = rt.scrolling_.scrolls.find(rt.arena_.nodes[*container].id);
            stack != rt.growth_.stacks.end() && stack->second.changed && state != rt.scrolling_.scrolls.end()) {
          state->second.pinned = false;
        }
        continue;
      }
      if (!keep.list) continue;
      const auto list = std::find_if(rt.virtual_rows_.virtual_lists.begin(), rt.virtual_rows_.virtual_lists.end(),
                                     [&](const auto& entry) { return entry.first == *keep.list; });
      if (list == rt.virtual_rows_.virtual_lists.end()) continue;
      const auto row = list->second.index_of(keep.row);
      const auto state = rt.scrolling_.scrolls.find(rt.arena_.nodes[*container].id);
      if (!row || state == rt.scrolling_.scrolls.end()) continue;
      types::ScrollState& s = state->second;
      s.nudged = true;
      const el::virtual_list::VirtualList& rows = list->second;
      const double target = std::clamp(double(rows.top) + rows.pad_top + rows.prefix(*row) + keep.row_offset - keep.offset,
                                       0.0, std::max(s.y_max, 0.0));
      if (attempt > 0 && std::abs(target - s.y) < 0.5) continue;
      s.y = target;
      s.bottom_target.reset();
      s.bottom_glide = 0;
      s.y_velocity = 0.0F;
      const el::El* element = rt.element_of(*container);
      s.pinned = target >= s.y_max - 0.5 && element != nullptr && (element->scroll_kind & 1U) != 0;
      changed = true;
    }
    if (!changed || attempt + 1 >= 4) break;
    const bool stale = std::any_of(rt.virtual_rows_.virtual_lists.begin(), rt.virtual_rows_.virtual_lists.end(),
                                   [&](const auto& entry) { return RebuildSteps::virtual_window_stale(rt, entry.first, entry.second); });
    if (!stale) break;
    RebuildSteps::rebuild_windows(rt);
  }
  rt.scrolling_.keeps = std::move(taken);
}

}  // namespace kivra::runtime
