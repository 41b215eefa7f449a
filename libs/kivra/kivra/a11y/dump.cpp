#include "kivra/a11y/dump.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/json_tree.hpp"
#include "base/json_value.hpp"
#include "kivra/a11y/roles.hpp"

namespace kivra::a11y::dump {

namespace {

using base::json::Value;

// The dump's action names, in its order; scrolling right has none.
constexpr std::pair<Action, const char*> kActions[] = {
    {Action::Click, "click"},
    {Action::Focus, "focus"},
    {Action::ShowContextMenu, "context-menu"},
    {Action::Expand, "expand"},
    {Action::Collapse, "collapse"},
    {Action::Increment, "increment"},
    {Action::Decrement, "decrement"},
    {Action::SetValue, "set-value"},
    {Action::ReplaceSelectedText, "replace-selected-text"},
    {Action::SetTextSelection, "set-text-selection"},
    {Action::ScrollIntoView, "scroll-into-view"},
    {Action::ScrollUp, "scroll-up"},
    {Action::ScrollDown, "scroll-down"},
    {Action::ScrollLeft, "scroll-left"},
    {Action::SetScrollOffset, "set-scroll-offset"},
};

Value number(double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); }
Value r1(double v) { return number(std::round(v * 10.0) / 10.0); }
// Labels and values are C++ strings that may hold bytes that are not UTF-8.
Value text(const std::string& s) { return Value(base::json::utf8_lossy(s)); }

struct Walk {
  const std::unordered_map<NodeId, const Node*>& nodes;
  NodeId focus;
  bool include_text_runs;

  std::optional<Value> node(NodeId id, double ox, double oy, bool root) const {
    const auto it = nodes.find(id);
    if (it == nodes.end()) return std::nullopt;
    const Node& n = *it->second;
    if (n.role == Role::TextRun && !include_text_runs) return std::nullopt;
    if (!root && n.transform) {
      ox += n.transform->e;
      oy += n.transform->f;
    }
    Value o = Value::object();
    o["role"] = roles::kebab_name(n.role);
    if (n.author_id) o["key"] = text(*n.author_id);
    const std::optional<std::string> name = accessible_name(n, [&](NodeId child) -> const Node* {
      const auto found = nodes.find(child);
      return found == nodes.end() ? nullptr : found->second;
    });
    if (name) o["name"] = text(*name);
    if (n.value && n.role != Role::Label) o["value"] = text(*n.value);
    if (n.description) o["description"] = text(*n.description);
    if (n.placeholder) o["placeholder"] = text(*n.placeholder);
    if (n.numeric_value) {
      const auto opt = [](const std::optional<double>& v) { return v ? number(*v) : Value(nullptr); };
      o["range"] = Value::array({number(*n.numeric_value), opt(n.min_numeric_value), opt(n.max_numeric_value),
                                 opt(n.numeric_value_step)});
    }
    if (n.level) o["level"] = *n.level + 1;
    if (n.position_in_set) o["position"] = *n.position_in_set + 1;
    if (n.set_size) o["setSize"] = *n.set_size;
    if (n.keyboard_shortcut) o["shortcut"] = text(*n.keyboard_shortcut);
    if (n.url) o["url"] = text(*n.url);
    if (n.active_descendant) {
      if (const auto t = nodes.find(*n.active_descendant); t != nodes.end()) {
        o["activeDescendant"] = t->second->author_id ? text(*t->second->author_id) : Value(nullptr);
      }
    }
    if (n.sort_ascending) o["sort"] = *n.sort_ascending ? "ascending" : "descending";
    Value states = Value::array();
    if (id == focus && !root) states.push_back("focused");
    if (n.disabled) states.push_back("disabled");
    if (n.read_only) states.push_back("read-only");
    if (n.invalid) states.push_back("invalid");
    if (n.modal) states.push_back("modal");
    if (n.toggled) states.push_back(*n.toggled == Toggled::Unchecked ? "unchecked" : *n.toggled == Toggled::Checked ? "checked" : "mixed");
    if (n.expanded) states.push_back(*n.expanded ? "expanded" : "collapsed");
    if (n.selected) states.push_back(*n.selected ? "selected" : "unselected");
    if (n.live == Live::Polite) states.push_back("live-polite");
    if (n.live == Live::Assertive) states.push_back("live-assertive");
    if (n.clips_children) states.push_back("clips");
    if (!states.empty()) o["states"] = std::move(states);
    Value actions = Value::array();
    for (const auto& [action, word] : kActions) {
      if (n.offers(action)) actions.push_back(word);
    }
    if (!actions.empty()) o["actions"] = std::move(actions);
    if (n.bounds) {
      const Rect& b = *n.bounds;
      o["bounds"] = Value::array({r1(b.x0 + ox), r1(b.y0 + oy), r1(b.x1 - b.x0), r1(b.y1 - b.y0)});
    }
    if (n.scroll_y) o["scroll"] = Value::array({r1(n.scroll_x.value_or(0.0)), r1(*n.scroll_y), r1(n.scroll_y_max.value_or(0.0))});
    if (n.text_selection) {
      const TextSelection& s = *n.text_selection;
      o["selection"] = Value::array({s.anchor.node & 0xFFFFU, s.anchor.character, s.focus.node & 0xFFFFU, s.focus.character});
    }
    if (n.role == Role::TextRun) o["chars"] = n.character_lengths.size();
    Value children = Value::array();
    for (NodeId child : n.children) {
      if (auto c = node(child, ox, oy, false)) children.push_back(std::move(*c));
    }
    if (!children.empty()) o["children"] = std::move(children);
    // The value keeps its keys in ascending order itself, whatever writes it.
    std::vector<std::pair<std::string, Value>> items;
    for (auto& [key, value] : o.items()) items.emplace_back(key, std::move(value));
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Value sorted = Value::object();
    for (auto& [key, value] : items) sorted[key] = std::move(value);
    return sorted;
  }
};

}  // namespace

Value json(const TreeUpdate& update, bool include_text_runs) {
  std::unordered_map<NodeId, const Node*> nodes;
  for (const auto& [id, node] : update.nodes) nodes.insert_or_assign(id, &node);
  const NodeId root = update.tree ? update.tree->root : update.nodes.empty() ? kWindowId : update.nodes.front().first;
  auto out = Walk{nodes, update.focus, include_text_runs}.node(root, 0.0, 0.0, true);
  return out ? std::move(*out) : Value(nullptr);
}

}  // namespace kivra::a11y::dump
