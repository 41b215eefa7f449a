#include "kivra/runtime/nodes/memo_reuse.hpp"

#include <algorithm>
#include <string>

#include "base/panic.hpp"
#include "kivra/el/el.hpp"
#include "kivra/runtime/nodes/flatten.hpp"

namespace kivra::runtime::memo_reuse {

namespace {

types::Node& reuse_node_at(std::vector<types::Node>& list, std::uint64_t at) {
  if (at >= list.size()) base::fatal("memo reuse: node position out of range");
  return list[static_cast<std::size_t>(at)];
}

}  // namespace

types::Node take_leaving_placeholder(types::Node& slot) {
  types::Node taken = std::move(slot);
  leave_placeholder(slot, taken.flags);
  return taken;
}

void leave_placeholder(types::Node& slot, std::uint32_t flags) {
  // The move left the plain fields (parent, id, box) in the slot; the rest is cleared there.
  slot.flags = flags & types::Node::has_parent;
  slot.leaving = true;
  slot.hidden = false;
  // An empty path, never a missing one: readers of the list take every path as present.
  slot.path = flatten::empty_path();
  slot.key.reset();
  slot.background = {};
  slot.cold = nullptr;
  slot.focus = nullptr;
  slot.text = nullptr;
}

bool same_visual(const el::VisualBlock& a, const el::VisualBlock& b) {
  return a.fill == b.fill && a.fill2 == b.fill2 && a.border_color == b.border_color && a.hover == b.hover &&
         a.press == b.press && a.border_width == b.border_width && std::equal(a.radii, a.radii + 4, b.radii) &&
         a.offset_x == b.offset_x && a.offset_y == b.offset_y && a.opacity == b.opacity && a.dim == b.dim &&
         a.blur == b.blur && a.rotation == b.rotation && a.cold == b.cold && a.hit_area == b.hit_area &&
         a.continuous_corners == b.continuous_corners && a.hover_group == b.hover_group &&
         a.hover_source == b.hover_source && a.cached_root == b.cached_root && a.out_of_flow == b.out_of_flow &&
         a.always_layer == b.always_layer && a.snap_exempt == b.snap_exempt;
}

bool is_in_clean_spans(std::span<const CleanApplySpan> spans, std::size_t p) {
  if (spans.empty()) return false;
  std::size_t base = 0;
  std::size_t size = spans.size();
  while (size > 1) {
    const std::size_t half = size / 2;
    if (spans[base + half].new_start <= p) base += half;
    size -= half;
  }
  if (spans[base].new_start > p) return false;
  return p < spans[base].new_start + spans[base].count;
}

void push_clean_span(std::vector<CleanApplySpan>& spans, CleanApplySpan span) {
  if (!spans.empty()) {
    CleanApplySpan& last = spans.back();
    if (last.new_start + last.count == span.new_start && last.old_start + last.count == span.old_start) {
      last.count += span.count;
      return;
    }
  }
  spans.push_back(span);
}

void restore_moved_nodes(std::vector<types::Node>& old, std::vector<types::Node>& now,
                         std::span<const ReusedSpan> spans, std::span<const IdentityPair> pairs) {
  for (const auto& [from, to] : pairs) {
    types::Node& back = reuse_node_at(old, from);
    types::Node& taker = reuse_node_at(now, to);
    back.path = std::move(taker.path);
    taker.path = flatten::empty_path();
  }
  for (const ReusedSpan& span : spans) {
    if (!span.moved) continue;
    for (std::uint64_t i = 0; i < span.count; ++i) {
      types::Node& placeholder = reuse_node_at(old, span.old_start + i);
      types::Node& moved = reuse_node_at(now, span.new_start + i);
      // The moved node gets back the place it had: its parent and its box, which the new list
      // had changed.
      moved.flags = (moved.flags & ~types::Node::has_parent) | (placeholder.flags & types::Node::has_parent);
      moved.parent = placeholder.parent;
      moved.box = placeholder.box;
      std::swap(placeholder, moved);
    }
  }
}

}  // namespace kivra::runtime::memo_reuse

namespace kivra::runtime::apply_scratch {

std::vector<types::Node> clear_old_nodes(std::vector<types::Node> old, std::span<const memo_reuse::ReusedSpan> spans,
                                         std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                                         const std::function<void(types::Node&)>& dropped) {
  if (old.empty()) return old;
  // Nodes inside moved spans are placeholders by now; without a watcher they go with the rest.
  if (!dropped) {
    old.clear();
    return old;
  }
  const std::size_t n = old.size();
  auto drop = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = std::min(from, n); i < std::min(to, n); ++i) {
      dropped(old[i]);
    }
  };
  pairs.clear();
  for (const memo_reuse::ReusedSpan& span : spans) {
    if (span.moved && span.count > 0) pairs.emplace_back(span.old_start, span.count);
  }
  bool ordered = true;
  for (std::size_t i = 1; i < pairs.size() && ordered; ++i) {
    ordered = pairs[i].first >= pairs[i - 1].first + pairs[i - 1].second;
  }
  if (!ordered) std::sort(pairs.begin(), pairs.end());
  std::size_t cursor = 0;
  for (const auto& [start, count] : pairs) {
    drop(cursor, start);
    cursor = std::max(cursor, std::min(start + count, n));
  }
  drop(cursor, n);
  old.clear();
  return old;
}

}  // namespace kivra::runtime::apply_scratch
