// The tests that keep a rebuild on its full path whenever a shortcut could give another tree
// than running the view would. They only read.

#include "kivra/el/visual.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_spec.hpp"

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
    if (!cold_passes(n.element)) return false;
  }
  return true;
}

bool list_shortcut_tree_test(const std::vector<BuiltNode>& nodes) {
  for (const BuiltNode& n : nodes) {
    if (!cold_passes(n.element)) return false;
    if (const auto& text = n.element.text_part; text && (text->concealed || text->live)) return false;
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

}  // namespace kivra::runtime
