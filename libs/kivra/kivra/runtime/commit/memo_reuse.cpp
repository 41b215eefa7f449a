#include "kivra/runtime/commit/memo_reuse.hpp"

#include <string>

#include "base/panic.hpp"
#include "kivra/runtime/commit/flatten.hpp"

namespace kivra::runtime::memo_reuse {

namespace {

types::Node& reuse_node_at(std::vector<types::Node>& list, std::uint64_t at) {
  if (at >= list.size()) base::fatal("memo reuse: node position out of range");
  return list[static_cast<std::size_t>(at)];
}

}  // namespace

types::Node take_leaving_placeholder(types::Node& slot) {
  types::Node placeholder;
  placeholder.flags = slot.flags & types::Node::has_parent;
  placeholder.parent = slot.parent;
  placeholder.id = slot.id;
  placeholder.box = slot.box;
  placeholder.leaving = true;
  // An empty path, never a missing one: readers of the list take every path as present.
  placeholder.path = flatten::empty_path();
  types::Node taken = std::move(slot);
  slot = std::move(placeholder);
  return taken;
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
