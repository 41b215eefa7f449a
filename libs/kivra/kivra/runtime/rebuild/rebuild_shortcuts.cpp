// The tests that keep a rebuild on its full path whenever a shortcut could give another tree
// than running the view would. They only read.

#include "kivra/el/virtual_rows.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/rebuild/steps.hpp"

namespace kivra::runtime {

namespace {

bool cold_passes(const el::El& e) {
  const auto& cold = e.visual.cold;
  if (cold && cold->pixels && cold->fit != 2) return false;
  return !(e.rare && e.rare->anchor && e.rare->anchor->placed);
}

}  // namespace

bool shortcut_tree_test(const std::vector<BuiltNode>& nodes) {
  for (const BuiltNode& n : nodes) {
    if (!cold_passes(n.element())) return false;
  }
  return true;
}

bool list_shortcut_tree_test(const std::vector<BuiltNode>& nodes) {
  for (const BuiltNode& n : nodes) {
    if (!cold_passes(n.element())) return false;
    if (const auto& text = n.element().text_part; text && (text->concealed || text->live)) return false;
  }
  return true;
}

bool nested_list_test(const std::vector<std::pair<std::string, el::virtual_list::VirtualList>>& lists, std::string_view key) {
  for (const auto& [other, list] : lists) {
    if (other.size() > key.size() && other.starts_with(key) && other[key.size()] == '/') return true;
  }
  return false;
}

bool list_node_test(types::NodeId id, std::string_view key, const types::Node& node, const el::El& element) {
  return node.id == id && node.path && *node.path == key && element.rare && element.rare->growth_spec;
}

bool list_container_test(types::NodeId id, std::string_view container, const types::Node& node, const el::El& element) {
  // A scroll setting (following the bottom or not) on the vertical axis alone.
  const bool vertical = element.scroll_kind != 2 && element.scroll_axis == 0;
  return node.id == id && node.path && *node.path == container && vertical && !(element.rare && element.rare->growth_spec);
}

bool RebuildSteps::list_shortcut_test(const RuntimeCore& rt) {
  if (!list_shortcut_tree_test(rt.commit_.retained_tree.nodes)) return false;
  // A key path to its node through the key index and the id index; the node's element sits beside
  // it in the retained tree.
  const auto resolve = [&rt](std::string_view path) -> std::optional<std::pair<types::NodeId, std::uint32_t>> {
    const auto id = rt.arena_.path_ids.find(path);
    if (id == rt.arena_.path_ids.end()) return std::nullopt;
    const auto at = rt.arena_.id_index.find(id->second);
    if (at == rt.arena_.id_index.end() || at->second >= rt.arena_.nodes.size() || at->second >= rt.commit_.retained_tree.nodes.size()) return std::nullopt;
    return std::pair{id->second, at->second};
  };
  for (const auto& [key, list] : rt.virtual_rows_.virtual_lists) {
    // A list the measuring walk fed from its row source; nothing else widens a list's margin.
    if (!list.wide_margin && !list.from_row_source) return false;
    if (!list.source || list.source->count != list.keys().size()) return false;
    const auto own = resolve(key);
    if (!own || !list_node_test(own->first, key, rt.arena_.nodes[own->second], rt.commit_.retained_tree.nodes[own->second].element())) return false;
    const auto container = resolve(list.viewport_path);
    if (!container || !list_container_test(container->first, list.viewport_path, rt.arena_.nodes[container->second],
                                           rt.commit_.retained_tree.nodes[container->second].element())) {
      return false;
    }
    if (nested_list_test(rt.virtual_rows_.virtual_lists, key)) return false;
  }
  return true;
}

}  // namespace kivra::runtime
