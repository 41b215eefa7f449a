// Building the view: the view's element tree has its duplicate keys repaired and is flattened
// into paths and keys in tree order; the flattened tree then goes into the retained layout store,
// whose layout pass gives each node its box.

#include <algorithm>
#include <bit>

#include "kivra/el/handler_set.hpp"
#include "kivra/el/text_spec.hpp"
#include "kivra/input/key_diagnostics.hpp"
#include "kivra/memo/memo.hpp"
#include "kivra/runtime/arena_scene.hpp"
#include "kivra/runtime/commit/flatten.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime {

using kivra_layout::store::SlotId;

namespace {

void flatten_into(BuiltTree& tree, el::El element, std::string path, std::uint32_t parent) {
  std::vector<el::El> kids = std::move(element.kids);
  element.kids.clear();
  // The children of a shared memo part come first and may be flattened again next turn, so they
  // are copied; the element's own children continue the sibling count after them.
  if (element.memo_shared) {
    kids.insert(kids.begin(), element.memo_shared->children.begin(), element.memo_shared->children.end());
  }
  const auto at = static_cast<std::uint32_t>(tree.nodes.size());
  tree.nodes.push_back(BuiltNode{path, element.key_text, parent, std::move(element)});
  std::size_t index = 0;
  for (el::El& kid : kids) {
    std::string child_path = flatten::node_path(path, kid.key_text, index++);
    flatten_into(tree, std::move(kid), std::move(child_path), at);
  }
}

// What makes a text leaf measure again: its text and the parts of its spec the measure reads.
std::uint64_t leaf_fingerprint(const el::text_spec::TextSpec& spec) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x100000001b3ULL; };
  for (const char c : spec.source_text()) mix(static_cast<unsigned char>(c));
  mix(std::bit_cast<std::uint32_t>(spec.font.size));
  mix(std::bit_cast<std::uint32_t>(spec.font.resolved_line_height()));
  mix(spec.max_lines);
  mix((spec.wrap ? 1U : 0U) | (spec.truncate ? 2U : 0U) | (spec.concealed ? 4U : 0U));
  mix(spec.spans.size());
  return h | 1U;  // never 0, the fingerprint of a slot that is no leaf
}

}  // namespace

BuiltTree RuntimeCore::build_view(el::El root) {
  // A view without virtual lists is built in one pass; lists whose measured rows leave their
  // viewport uncovered will ask for more.
  build_passes = 1;
  std::vector<input::key_diagnostics::Duplicate> duplicates = input::key_diagnostics::repair(root);
  if (key_diagnostics_sink) {
    key_diagnostics_sink->clear();
    for (input::key_diagnostics::Duplicate& d : duplicates) key_diagnostics_sink->push_back(std::move(d.message));
  } else {
    input::key_diagnostics::warn_once(duplicates);
  }
  BuiltTree tree;
  tree.nodes.reserve(std::max<std::size_t>(nodes.size(), 32));
  tree.reduced_motion = reduced_motion;
  tree.time_scale = view_time_scale;
  // The root's own segment is left out of every path: routes, focus and the tools name nodes from
  // the root's children down ("panel/small/button").
  flatten_into(tree, std::move(root), std::string(), types::none_position);
  return tree;
}

layout_pass::Window RuntimeCore::layout_window() const {
  // A window without a height grows with its content.
  return layout_pass::Window{width, height, height <= 0.0F, pixel_scale};
}

layout_pass::PassReport RuntimeCore::compute_layout() {
  ArenaScene scene(*this);
  return layout_pass::compute_layout(layout_store, layout_root, scene, layout_window(), text.get());
}

std::optional<layout_pass::Measurement> RuntimeCore::measure() {
  ArenaScene scene(*this);
  return layout_pass::measure(layout_store, layout_root, scene, layout_window(), text.get());
}

void RuntimeCore::flatten_layout() {
  const auto& built = retained_tree.nodes;
  slots.assign(built.size(), 0);
  layouts.assign(built.size(), layout_pass::NodeLayout{});
  text_layouts.assign(built.size(), nullptr);
  if (built.empty()) return;
  std::vector<std::vector<std::uint32_t>> kids(built.size());
  for (std::uint32_t i = 1; i < built.size(); ++i) kids[built[i].parent].push_back(i);
  layout_store.begin_pass();
  // Post-order without recursion: deep trees must not run out of stack.
  struct Visit {
    std::uint32_t node;
    std::size_t next = 0;
    std::size_t mark = 0;
    bool dirty = false;
  };
  std::vector<Visit> stack{{0, 0, layout_store.pending_mark(), false}};
  SlotId root = 0;
  while (!stack.empty()) {
    Visit& top = stack.back();
    if (top.next < kids[top.node].size()) {
      const std::uint32_t kid = kids[top.node][top.next++];
      stack.push_back(Visit{kid, 0, layout_store.pending_mark(), false});
      continue;
    }
    const el::El& e = built[top.node].element;
    const bool leaf = static_cast<bool>(e.text_part);
    const std::uint64_t fingerprint = leaf ? leaf_fingerprint(*e.text_part) : 0;
    const auto [slot, dirty] = layout_store.upsert(nodes[top.node].id.value, top.node, e.style, leaf, fingerprint,
                                                   false, top.mark, top.dirty);
    slots[top.node] = slot;
    stack.pop_back();
    if (stack.empty()) {
      root = slot;
    } else {
      layout_store.push_child(slot);
      stack.back().dirty = stack.back().dirty || dirty;
    }
  }
  if (layout_store.needs_sweep()) layout_store.sweep();
  layout_root = layout_store.finish_pass([this](std::uint32_t node, SlotId slot) { slots.at(node) = slot; }, root);
}

}  // namespace kivra::runtime
