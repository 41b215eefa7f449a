// Kept positions across a rebuild: where the elements the frame asked to keep were painted, and,
// right after the rebuild, the offsets that bring rows a virtual list no longer mounts back there.

#include <algorithm>
#include <cmath>

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

namespace {

// A vertical scroll view: scrolling, and along an axis that is not horizontal only.
bool scrolls_vertically(const el::El* element) {
  return element != nullptr && element->scroll_kind != 2 && element->scroll_axis != 1;
}

}  // namespace

void RuntimeCore::forget_keeps(std::uint32_t container) {
  if (!arena_.nodes[container].path) return;
  std::erase_if(scrolling_.keeps, [&](const sticky::Keep& k) { return k.container == *arena_.nodes[container].path; });
}

void RuntimeCore::forget_reveals(std::uint32_t container) {
  if (!arena_.nodes[container].path) return;
  std::erase_if(scrolling_.reveals, [&](const sticky::Reveal& r) { return r.container == *arena_.nodes[container].path; });
}

bool RuntimeCore::anchor_eligible(std::uint32_t container) const {
  const auto& path = arena_.nodes[container].path;
  if (!path || !scrolling_.scrolls.contains(arena_.nodes[container].id)) return false;
  return std::none_of(scrolling_.keeps.begin(), scrolling_.keeps.end(), [&](const sticky::Keep& k) { return k.container == *path; }) &&
         std::none_of(scrolling_.reveals.begin(), scrolling_.reveals.end(), [&](const sticky::Reveal& r) { return r.container == *path; });
}

std::optional<std::uint32_t> RuntimeCore::choose_anchor(std::uint32_t container) const {
  const auto is_list = [&](std::uint32_t node) {
    const auto& path = arena_.nodes[node].path;
    return path && std::any_of(virtual_rows_.virtual_lists.begin(), virtual_rows_.virtual_lists.end(),
                               [&](const auto& entry) { return entry.first == *path; });
  };
  if (is_list(container)) return std::nullopt;
  const float top = paint_.paint_scratch.screen[container][1];
  const float bottom = top + paint_.paint_scratch.screen[container][3];
  for (std::uint32_t parent = container;;) {
    std::optional<std::uint32_t> child;
    bool has_children = false;
    for (std::uint32_t i = parent + 1; i < arena_.nodes.size() && !child; ++i) {
      if (!arena_.nodes[i].parented() || arena_.nodes[i].parent != parent) continue;
      const render::Vec4& p = paint_.paint_scratch.screen[i];
      const el::El* element = element_of(i);
      const bool sticky = element != nullptr && element->rare && element->rare->sticky;
      if (p[2] > 0.0F && p[3] > 0.0F && p[1] < bottom && p[1] + p[3] > top + 0.5F && !sticky &&
          !types::in_leaving_subtree(arena_.nodes, i)) {
        child = i;
      }
    }
    if (!child || is_list(*child)) return std::nullopt;
    if (paint_.paint_scratch.screen[*child][1] >= top - 0.5F) return child;
    for (std::uint32_t i = *child + 1; i < arena_.nodes.size() && !has_children; ++i) {
      has_children = arena_.nodes[i].parented() && arena_.nodes[i].parent == *child;
    }
    if (!has_children) return child;
    parent = *child;
  }
}

std::vector<std::string> RuntimeCore::anchor_keys() const {
  std::vector<std::string> out;
  if (!scrolling_.anchored_rebuild || paint_.paint_scratch.screen.size() != arena_.nodes.size()) return out;
  for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
    const el::El* element = element_of(i);
    if (element == nullptr || !element->rare || !element->rare->anchoring || element->scroll_axis == 1) continue;
    if (!anchor_eligible(i)) continue;
    if (const auto anchor = choose_anchor(i); anchor && arena_.nodes[*anchor].path) out.push_back(*arena_.nodes[*anchor].path);
  }
  return out;
}

void RuntimeCore::capture_keeps(el::tx::Tx& frame_tx) {
  std::vector<std::string> requests = anchor_keys();
  requests.insert(requests.end(), frame_tx.keeps.begin(), frame_tx.keeps.end());
  frame_tx.keeps.clear();
  // The painted places are those of the last paint, and only while it drew this arena.
  if (!scrolling_.anchored_rebuild || paint_.paint_scratch.screen.size() != arena_.nodes.size()) return;
  for (const std::string& key : requests) {
    std::optional<std::uint32_t> node;
    for (std::uint32_t i = 0; i < arena_.nodes.size() && !node; ++i) {
      if (arena_.nodes[i].named(key) && !types::in_leaving_subtree(arena_.nodes, i)) node = i;
    }
    if (!node || !arena_.nodes[*node].parented() || !arena_.nodes[*node].path) continue;
    std::optional<std::uint32_t> container;
    for (std::uint32_t at = *node; arena_.nodes[at].parented() && !container;) {
      at = arena_.nodes[at].parent;
      if (scrolls_vertically(element_of(at)) && arena_.nodes[at].path) container = at;
    }
    if (!container) continue;
    // A stuck top row between the element and its container stays where it was stuck.
    std::optional<std::string> stuck_row;
    float stuck_row_offset = 0.0F;
    std::optional<std::uint64_t> stuck_row_layer;
    if (scrolling_.has_sticky && paint_.paint_scratch.stuck_shift.size() == arena_.nodes.size() && paint_.paint_scratch.painted_scale.size() == arena_.nodes.size()) {
      for (std::uint32_t at = *node; at != *container && arena_.nodes[at].parented(); at = arena_.nodes[at].parent) {
        const auto setting = sticky_of(at);
        if (!(paint_.paint_scratch.stuck_shift[at] > 0.0F) || !setting || setting->edge != el::StickyEdge::Top || !arena_.nodes[at].path) continue;
        stuck_row = *arena_.nodes[at].path;
        if (const el::El* row = element_of(at); row != nullptr && row->rare) stuck_row_layer = row->rare->layer;
        stuck_row_offset = (paint_.paint_scratch.screen[at][1] - paint_.paint_scratch.screen[*container][1]) /
                           std::max(paint_.paint_scratch.painted_scale[*container], 0.0001F);
        break;
      }
    }
    forget_keeps(*container);
    forget_reveals(*container);
    sticky::Keep keep{.key = *arena_.nodes[*node].path, .container = *arena_.nodes[*container].path};
    keep.stuck_row = std::move(stuck_row);
    keep.stuck_row_offset = stuck_row_offset;
    keep.stuck_row_layer = stuck_row_layer;
    // The row of a virtual list that holds the element, for when the rebuild unmounts it.
    for (std::uint32_t at = *node; at != *container && arena_.nodes[at].parented(); at = arena_.nodes[at].parent) {
      const auto& parent = arena_.nodes[arena_.nodes[at].parent].path;
      if (!parent) continue;
      const bool is_list = std::any_of(virtual_rows_.virtual_lists.begin(), virtual_rows_.virtual_lists.end(),
                                       [&](const auto& entry) { return entry.first == *parent; });
      if (!is_list) continue;
      keep.list = *parent;
      keep.row = arena_.nodes[at].key.value_or(std::string{});
      keep.row_offset = arena_.nodes[*node].box.y0 - arena_.nodes[at].box.y0;
      break;
    }
    keep.offset = paint_.paint_scratch.screen[*node][1] - paint_.paint_scratch.screen[*container][1];
    scrolling_.keeps.push_back(std::move(keep));
  }
}

void RuntimeCore::restore_keeps() {
  if (scrolling_.keeps.empty()) return;
  std::vector<sticky::Keep> taken = std::exchange(scrolling_.keeps, {});
  for (int attempt = 0;; ++attempt) {
    // One scroll step with the records in place, so that bottom following sees them.
    scrolling_.keeps = std::move(taken);
    step_scrolling(0.0F);
    taken = std::exchange(scrolling_.keeps, {});
    if (taken.empty()) break;
    bool changed = false;
    for (const sticky::Keep& keep : taken) {
      std::optional<std::uint32_t> container;
      std::optional<std::uint32_t> mounted;
      for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
        if (!arena_.nodes[i].path) continue;
        if (!container && *arena_.nodes[i].path == keep.container && scrolls_vertically(element_of(i))) container = i;
        if (!mounted && *arena_.nodes[i].path == keep.key) mounted = i;
      }
      if (!container) continue;
      // A mounted element is put back by the pass after layout, from where it is painted; while
      // the container's row stack has just changed, it must not follow the bottom meanwhile.
      if (mounted) {
        std::optional<std::uint32_t> nearest;
        for (std::uint32_t at = *mounted; arena_.nodes[at].parented() && !nearest;) {
          at = arena_.nodes[at].parent;
          if (scrolls_vertically(element_of(at))) nearest = at;
        }
        const auto stack_child = nearest == container ? first_stack_child(*container) : std::nullopt;
        const auto stack = stack_child ? growth_.stacks.find(arena_.nodes[*stack_child].id) : growth_.stacks.end();
        if (const auto state = scrolling_.scrolls.find(arena_.nodes[*container].id);
            stack != growth_.stacks.end() && stack->second.changed && state != scrolling_.scrolls.end()) {
          state->second.pinned = false;
        }
        continue;
      }
      if (!keep.list) continue;
      const auto list = std::find_if(virtual_rows_.virtual_lists.begin(), virtual_rows_.virtual_lists.end(),
                                     [&](const auto& entry) { return entry.first == *keep.list; });
      if (list == virtual_rows_.virtual_lists.end()) continue;
      const auto row = list->second.index_of(keep.row);
      const auto state = scrolling_.scrolls.find(arena_.nodes[*container].id);
      if (!row || state == scrolling_.scrolls.end()) continue;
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
      const el::El* element = element_of(*container);
      s.pinned = target >= s.y_max - 0.5 && element != nullptr && (element->scroll_kind & 1U) != 0;
      changed = true;
    }
    if (!changed || attempt + 1 >= 4) break;
    const bool stale = std::any_of(virtual_rows_.virtual_lists.begin(), virtual_rows_.virtual_lists.end(),
                                   [&](const auto& entry) { return virtual_window_stale(entry.first, entry.second); });
    if (!stale) break;
    rebuild_windows();
  }
  scrolling_.keeps = std::move(taken);
}

}  // namespace kivra::runtime
