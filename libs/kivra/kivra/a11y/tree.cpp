#include "kivra/a11y/tree.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace kivra::a11y {

namespace {

constexpr const char* kRoleNames[] = {
    "Unknown", "Window", "Tooltip", "TextRun", "Group", "Button", "DefaultButton", "Link", "List", "Tree",
    "Grid", "Cell", "Menu", "Note", "Main", "Form", "Code", "Label", "Image", "Table", "Alert", "Timer",
    "Meter", "Switch", "Slider", "Canvas", "Dialog", "Status", "Region", "Banner", "Search", "Figure",
    "Heading", "ListBox", "MenuBar", "TabList", "Toolbar", "Article", "CheckBox", "ListItem", "TreeItem",
    "TreeGrid", "RowGroup", "GridCell", "MenuItem", "TabPanel", "ComboBox", "Document", "Paragraph",
    "RowHeader", "RadioGroup", "SpinButton", "Navigation", "Blockquote", "AlertDialog", "ContentInfo",
    "ColumnHeader", "MenuItemRadio", "Complementary", "MenuItemCheckBox", "Row", "Tab", "Log", "RadioButton",
    "ListBoxOption", "Splitter", "ProgressIndicator", "ScrollView", "TextInput", "PasswordInput",
    "SearchInput", "MultilineTextInput", "MenuListOption",
};
static_assert(std::size(kRoleNames) == static_cast<std::size_t>(Role::MenuListOption) + 1);

constexpr const char* kActionNames[] = {
    "Click", "Focus", "ShowContextMenu", "Expand", "Collapse", "Increment", "Decrement", "SetValue",
    "ReplaceSelectedText", "SetTextSelection", "ScrollIntoView", "ScrollUp", "ScrollDown", "ScrollLeft",
    "ScrollRight", "SetScrollOffset",
};
static_assert(std::size(kActionNames) == kActionCount);

}  // namespace

const char* role_name(Role role) { return kRoleNames[static_cast<std::size_t>(role)]; }
const char* action_name(Action action) { return kActionNames[static_cast<std::size_t>(action)]; }

namespace {

void collect_names(const Node& node, const std::function<const Node*(NodeId)>& find, std::vector<std::string>& out) {
  for (NodeId id : node.children) {
    const Node* child = find(id);
    if (child == nullptr) continue;
    if (child->role == Role::Label && child->value) out.push_back(*child->value);
    if (child->role == Role::Image && child->label) out.push_back(*child->label);
    if (child->role == Role::Group) collect_names(*child, find, out);
  }
}

}  // namespace

std::optional<std::string> accessible_name(const Node& node, const std::function<const Node*(NodeId)>& find) {
  if (node.label) return node.label;
  const Role r = node.role;
  if (r == Role::Link || r == Role::MenuItem || r == Role::CheckBox || r == Role::RadioButton || r == Role::Button) {
    std::vector<std::string> pieces;
    collect_names(node, find, pieces);
    if (!pieces.empty()) {
      std::string joined;
      for (const auto& p : pieces) joined += (joined.empty() ? "" : " ") + p;
      return joined;
    }
  }
  if (r == Role::Label) return node.value;
  return std::nullopt;
}

std::string TreeState::apply(const TreeUpdate& update) {
  std::unordered_map<NodeId, Node> next;
  next.reserve(nodes_.size() + update.nodes.size());
  for (const Entry& e : nodes_) next.emplace(e.id, e.node);
  std::unordered_set<NodeId> seen;
  for (const auto& [id, node] : update.nodes) {
    if (!seen.insert(id).second) return "node " + std::to_string(id) + " appears twice in one update";
    next.insert_or_assign(id, node);
  }
  const NodeId root = update.tree ? update.tree->root : root_;
  if (root == 0) return "the first update carries no tree description";
  if (!next.contains(root)) return "the root " + std::to_string(root) + " does not exist";
  // Walk from the root: every child must exist and have exactly one parent.
  std::unordered_map<NodeId, NodeId> parent;
  std::vector<NodeId> stack{root};
  std::vector<NodeId> order;
  while (!stack.empty()) {
    const NodeId id = stack.back();
    stack.pop_back();
    order.push_back(id);
    const Node& node = next.at(id);
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
      if (!next.contains(*it)) return "node " + std::to_string(id) + " names the missing child " + std::to_string(*it);
      if (*it == root || !parent.emplace(*it, id).second) {
        return "node " + std::to_string(*it) + " has more than one parent";
      }
      stack.push_back(*it);
    }
  }
  // Nodes no longer reachable leave the tree, as they do on the platform's side.
  if (!parent.contains(update.focus) && update.focus != root) {
    return "the focus " + std::to_string(update.focus) + " is not in the tree";
  }
  std::vector<Entry> kept;
  kept.reserve(order.size());
  for (NodeId id : order) kept.push_back(Entry{id, std::move(next.at(id))});
  std::sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
  nodes_ = std::move(kept);
  root_ = root;
  focus_ = update.focus;
  return {};
}

const Node* TreeState::find(NodeId id) const {
  const auto it = std::lower_bound(nodes_.begin(), nodes_.end(), id, [](const Entry& e, NodeId v) { return e.id < v; });
  return it != nodes_.end() && it->id == id ? &it->node : nullptr;
}

std::optional<NodeId> TreeState::parent_of(NodeId id) const {
  for (const Entry& e : nodes_) {
    if (std::find(e.node.children.begin(), e.node.children.end(), id) != e.node.children.end()) return e.id;
  }
  return std::nullopt;
}

std::vector<NodeId> TreeState::walk() const {
  std::vector<NodeId> out;
  if (find(root_) == nullptr) return out;
  std::vector<NodeId> stack{root_};
  while (!stack.empty()) {
    const NodeId id = stack.back();
    stack.pop_back();
    out.push_back(id);
    const Node* node = find(id);
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

}  // namespace kivra::a11y
