// The commit: the built element tree is flattened into paths and keys, every path keeps the node
// id it had, the tree is flattened into the retained layout store and the layout pass gives each
// node its box.

#include <algorithm>
#include <bit>

#include "kivra/el/handler_set.hpp"
#include "kivra/el/text_spec.hpp"
#include "kivra/runtime/arena_scene.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime {

using kivra_layout::store::SlotId;

namespace {

void flatten_into(BuiltTree& tree, el::El element, std::string path, std::uint32_t parent) {
  std::vector<el::El> kids = std::move(element.kids);
  element.kids.clear();
  const auto at = static_cast<std::uint32_t>(tree.nodes.size());
  tree.nodes.push_back(BuiltNode{path, element.key_text, parent, std::move(element)});
  std::uint32_t index = 0;
  for (el::El& kid : kids) {
    // A keyed child is named by its key, any other by its place among its siblings.
    std::string segment = kid.key_text ? *kid.key_text : "#" + std::to_string(index);
    ++index;
    flatten_into(tree, std::move(kid), path.empty() ? segment : path + "/" + segment, at);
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
  BuiltTree tree;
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

void RuntimeCore::apply(BuiltTree tree, const el::tx::Tx&) {
  std::vector<types::Node> arena;
  arena.reserve(tree.nodes.size());
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    const BuiltNode& built = tree.nodes[i];
    auto [slot, fresh] = path_ids.try_emplace(built.path, types::NodeId{next_id});
    if (fresh) ++next_id;
    types::Node node;
    node.flags = built.parent == types::none_position ? 0 : types::Node::has_parent;
    node.parent = built.parent;
    node.path = std::make_shared<const std::string>(built.path);
    node.key = built.key;
    node.background = built.element.visual.fill;
    node.id = slot->second;
    node.cold = std::make_shared<const types::NodeCold>(types::NodeCold{built.element.handlers, static_cast<bool>(built.element.input)});
    arena.push_back(std::move(node));
  }
  nodes = std::move(arena);
  retained_tree = std::move(tree);
  flatten_layout();
  // An abandoned measurement asks for another view first; the boxes of this commit still come
  // from a full layout pass so that nothing reads a stale box meanwhile.
  const bool measured = nodes.empty() || measure().has_value();
  if (!measured) compute_layout();
  boxes.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].box = layouts[i].absolute;
    boxes[i] = layouts[i].absolute;
  }
  inherited.assign(nodes.size(), types::Inh{});
  id_index.clear();
  for (std::uint32_t i = 0; i < nodes.size(); ++i) id_index.emplace(nodes[i].id, i);
  ++commit_count;
  ++arena_generation;
  // The committed tree is the current one: nothing waits for a build or a layout any more.
  needs_rebuild = !measured;
  needs_relayout = false;
  built_scale = pixel_scale;
  built_appearance = appearance;
}

std::optional<std::uint32_t> RuntimeCore::find_path(std::string_view path) const {
  if (path_ids.empty()) return std::nullopt;
  const auto id = path_ids.find(std::string(path));
  if (id == path_ids.end()) return std::nullopt;
  const auto at = id_index.find(id->second);
  if (at == id_index.end() || at->second >= nodes.size()) return std::nullopt;
  const types::Node& node = nodes[at->second];
  if (!node.path || *node.path != path) return std::nullopt;
  return at->second;
}

}  // namespace kivra::runtime
