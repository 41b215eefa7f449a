// The repairs around a commit: what refers to elements by path (keyboard focus, the histories of
// inputs that left, a drag in an input, each virtual list's focused row) is carried over to the
// new tree. The first group runs on the built tree before the commit, the last after it.

#include <algorithm>
#include <utility>
#include <vector>

#include "kivra/edit/text_edit.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/flight/selects.hpp"
#include "kivra/runtime/keys/focus.hpp"
#include "kivra/runtime/nodes/key_index.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/commit/steps.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"

namespace kivra::runtime {

namespace {

// Whether `path` lies under `above`: longer, starting with it, and then a "/".
bool under(std::string_view path, std::string_view above) {
  return path.size() > above.size() && path.starts_with(above) && path[above.size()] == '/';
}

const edit::TextEdit* editor_of(const el::El& e) {
  if (!e.input_record || !e.input_record->editor) return nullptr;
  return e.input_record->editor.get();
}

bool input_has_focus(const el::El& e) {
  const edit::TextEdit* editor = editor_of(e);
  return editor != nullptr && editor->focused();
}

// The built tree has no boxes yet: a node shows when neither it nor an ancestor is hidden away
// or fully transparent.
bool shows(const BuiltTree& tree, std::uint32_t node) {
  if (tree.nodes[node].element().hidden) return false;
  for (std::uint32_t at = node; at != types::none_position; at = tree.nodes[at].parent) {
    if (tree.nodes[at].element().visual.opacity <= 0.0F) return false;
  }
  return true;
}

bool focus_eligible(const el::El& e) {
  if (e.focus_part && e.focus_part->focusable) return true;
  return editor_of(e) != nullptr && e.input && e.input->edit;
}

std::optional<std::uint32_t> built_at(const BuiltTree& tree, std::string_view path) {
  for (std::uint32_t i = 0; i < tree.nodes.size(); ++i) {
    if (tree.path(tree.nodes[i]) == path) return i;
  }
  return std::nullopt;
}

// The built tree as nodes, for the moment it stands in for the arena.
std::vector<types::Node> as_arena(const BuiltTree& tree) {
  std::vector<types::Node> out(tree.nodes.size());
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    const BuiltNode& built = tree.nodes[i];
    types::Node& node = out[i];
    node.flags = (built.parent == types::none_position ? 0 : types::Node::has_parent) | focus::node_flags(built.element());
    node.parent = built.parent;
    node.path = std::make_shared<const std::string>(tree.path(built));
    node.key = built.element().key_text;
    node.focus = built.element().focus_part;
    node.text = built.element().text_part;
  }
  return out;
}

// Calls `visit(k)` for each node of the built tree that may edit text: every node while the
// committed list may hold an editor, else those outside the runs taken over from it, whose
// elements are the committed list's own.
template <typename Visit>
void visit_editable(const BuiltTree& tree, bool committed_editors, Visit&& visit) {
  // One loop calls `visit`, so that it is inlined there.
  const std::size_t count = tree.nodes.size();
  const std::size_t spans = committed_editors ? 0 : tree.reused.size();
  std::size_t next = 0;
  for (std::size_t k = 0; k < count;) {
    std::size_t stop = count;
    std::size_t resume = count;
    if (next < spans) {
      const memo_reuse::ReusedSpan& span = tree.reused[next++];
      stop = std::min<std::size_t>(std::max<std::size_t>(span.new_start, k), count);
      resume = std::max<std::size_t>(stop, std::min<std::size_t>(span.new_start + span.count, count));
    }
    for (; k < stop; ++k) visit(static_cast<std::uint32_t>(k));
    k = resume;
  }
}

// A path and every prefix of it that ends before a "/", longest first, then the root's "".
std::vector<std::string_view> path_chain(std::string_view path) {
  std::vector<std::string_view> out{path};
  for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos; slash = path.rfind('/', slash - 1)) {
    out.push_back(path.substr(0, slash));
    if (slash == 0) break;
  }
  if (!path.empty()) out.push_back({});
  return out;
}

}  // namespace

namespace selectable {

bool kept(std::string_view node_text, std::string_view stored_text) {
  return node_text.find(stored_text) != std::string_view::npos;
}

}  // namespace selectable

namespace focus {

bool restore_candidate(const BuiltTree& tree, std::uint32_t node, std::string_view target) {
  const std::string_view path = tree.path(tree.nodes[node]);
  if (path != target && !under(path, target)) return false;
  return shows(tree, node) && focus_eligible(tree.nodes[node].element());
}

bool prefocused_input(const BuiltTree& tree, std::uint32_t node) {
  // The node's own input first: only an input's ancestors are walked.
  return input_has_focus(tree.nodes[node].element()) && shows(tree, node);
}

}  // namespace focus

bool CommitSteps::sync_inputs(RuntimeCore& rt) {
  const BuiltTree* tree = rt.focus_.focus_tree != nullptr ? rt.focus_.focus_tree : &rt.commit_.retained_tree;
  if (rt.focus_.focus_tree == nullptr && rt.commit_.retained_tree.nodes.size() != rt.arena_.nodes.size()) return false;
  bool changed = false;
  // The built tree before its commit: its runs taken over hold the committed list's elements.
  const bool committed_editors = rt.focus_.focus_tree == nullptr || (rt.commit_.apply_scratch.committed_flags & types::Node::text_editor) != 0;
  const BuiltNode* const built = tree->nodes.data();
  visit_editable(*tree, committed_editors, [&, built](std::uint32_t k) {
    const el::El& e = built[k].element();
    if (!e.input || !e.input->edit) return;
    const bool focused = rt.focus_.focused_path && tree->path(built[k]) == *rt.focus_.focused_path;
    const bool single_line = e.input_record && e.input_record->single_line;
    changed = focus::sync_input_focus(*e.input, single_line, rt.states(), focused) || changed;
  });
  // The inputs of rows scrolled out of their virtual lists follow the focus too.
  for (const auto& [path, input] : rt.focus_.offscreen_inputs) {
    if (!input.binding || !input.binding->edit) continue;
    const bool single_line = input.record && input.record->single_line;
    changed = focus::sync_input_focus(*input.binding, single_line, rt.states(), rt.focus_.focused_path == path) || changed;
  }
  return changed;
}

bool RuntimeCore::set_focus(std::optional<std::string> path, bool ring) {
  focus_.focus_visible = ring;
  if (path == focus_.focused_path) return CommitSteps::sync_inputs(*this);
  focus_.focused_link.reset();
  focus_.focus_by_hover = false;
  focus_.focus_by_press = false;
  frame_.repaint_requested = true;
  // Clicking into another text input, or moving focus by the keyboard, ends a selection made
  // elsewhere.
  if (path && selection_.selection.anchor_path && *selection_.selection.anchor_path != *path) {
    const std::optional<std::uint32_t> next = find_keyed(*path);
    const bool input = (next && arena_.nodes[*next].cold && arena_.nodes[*next].cold->text_input) ||
                       std::ranges::any_of(focus_.offscreen_inputs, [&](const auto& entry) { return entry.first == *path; });
    if (ring || input) {
      selection_.selection = records::Selection::SelectionEnds{};
      selectable::virtual_selection::clear_held(virtual_rows_);
    }
  }
  if (path) focus_.last_focused = *path;
  ++focus_.focus_moves;
  const std::optional<std::string> losing = std::exchange(focus_.focused_path, std::move(path));
  pointer_.input_click.on_focus_change(focus_.focused_path);
  // A composition does not follow the focus: its pre-edit text is wiped, and the input method
  // starts afresh.
  if (keys_.composing || !keys_.pending_key_text.empty()) {
    keys_.pending_key_text.clear();
    keys_.composing = false;
    keys_.key_text_reset = true;
  }
  CommitSteps::sync_inputs(*this);
  if (!losing) return true;
  const std::optional<std::uint32_t> at = find_path(*losing).or_else([&]() -> std::optional<std::uint32_t> {
    for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
      if (arena_.nodes[i].path && *arena_.nodes[i].path == *losing) return i;
    }
    return std::nullopt;
  });
  if (!at || !arena_.nodes[*at].focus || !arena_.nodes[*at].focus->on_blur) return true;
  const auto handler = arena_.nodes[*at].focus->on_blur;
  el::tx::Tx tx = new_tx();
  (*handler)(states(), tx);
  // Served and queued as the runtime's other handler turns outside the frame step are.
  serve_and_merge(tx);
  return true;
}

bool CommitSteps::repair_before_commit(RuntimeCore& rt, const BuiltTree& tree) {
  const auto history_in_tree = [&](const edit::history::History* history) {
    for (const BuiltNode& n : tree.nodes) {
      const edit::TextEdit* editor = editor_of(n.element());
      if (editor != nullptr && editor->history().get() == history) return true;
    }
    return false;
  };
  // The offscreen rows' inputs count like nodes of the built tree.
  const auto offscreen_editor = [](const auto& entry) -> const edit::TextEdit* {
    return entry.second.record && entry.second.record->editor ? entry.second.record->editor.get() : nullptr;
  };
  const auto history_offscreen = [&](const edit::history::History* history) {
    return std::any_of(rt.focus_.offscreen_inputs.begin(), rt.focus_.offscreen_inputs.end(), [&](const auto& entry) {
      const edit::TextEdit* editor = offscreen_editor(entry);
      return editor != nullptr && editor->history().get() == history;
    });
  };
  const auto offscreen_focused = [&](std::string_view path) {
    return std::any_of(rt.focus_.offscreen_inputs.begin(), rt.focus_.offscreen_inputs.end(), [&](const auto& entry) {
      const edit::TextEdit* editor = offscreen_editor(entry);
      return entry.first == path && editor != nullptr && editor->focused();
    });
  };
  const auto kept = [&](const edit::history::History* history) {
    return std::any_of(rt.focus_.kept_histories.begin(), rt.focus_.kept_histories.end(),
                       [&](const auto& handle) { return handle.lock().get() == history; });
  };
  // The committed list holds no input when no node of it may edit text: its inputs are not
  // looked for, in it or in the runs the tree took over from it.
  const bool committed_editors = (rt.commit_.apply_scratch.committed_flags & types::Node::text_editor) != 0;
  // 1. The histories of focused inputs that vanish are kept.
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size() && committed_editors; ++i) {
    // A node made from an input notes it in its cold part: the other nodes' elements are not read.
    if (!rt.arena_.nodes[i].cold || !rt.arena_.nodes[i].cold->text_input) continue;
    const el::El* e = rt.element_of(i);
    if (e == nullptr || !input_has_focus(*e)) continue;
    const auto& history = editor_of(*e)->history();
    if ((rt.arena_.nodes[i].path && built_at(tree, *rt.arena_.nodes[i].path)) || history_in_tree(history.get()) ||
        history_offscreen(history.get()) || kept(history.get())) {
      continue;
    }
    rt.focus_.kept_histories.push_back(history);
  }
  std::optional<std::string> candidate;
  // 2. A vanished node that names a successor hands focus to it; the last such node decides.
  const std::optional<std::string>& target = rt.focus_.focused_path ? rt.focus_.focused_path : rt.focus_.previous_focused_path;
  for (std::uint32_t i = static_cast<std::uint32_t>(rt.arena_.nodes.size()); i-- > 0 && target && !candidate;) {
    const types::Node& node = rt.arena_.nodes[i];
    if (!node.focus || !node.focus->return_target || types::in_leaving_subtree(rt.arena_.nodes, i)) continue;
    if (node.path && built_at(tree, *node.path)) continue;
    std::uint32_t compared = i;
    const bool has_children = i + 1 < rt.arena_.nodes.size() && rt.arena_.nodes[i + 1].parented() && rt.arena_.nodes[i + 1].parent == i;
    const bool placeholder = !has_children && !node.focus->focusable && !(node.cold && node.cold->text_input) &&
                             node.box.width() == 0.0F && node.box.height() == 0.0F;
    // A vanishing placeholder leaf speaks for its parent.
    if (placeholder && node.parented()) compared = node.parent;
    const std::string_view compared_path = rt.arena_.nodes[compared].path ? std::string_view(*rt.arena_.nodes[compared].path) : std::string_view();
    if (*target != compared_path && !under(*target, compared_path)) continue;
    const std::string& successor = *node.focus->return_target;
    std::optional<std::uint32_t> keyed;
    for (std::uint32_t k = 0; k < tree.nodes.size() && !keyed; ++k) {
      if (tree.nodes[k].element().key_text == successor) keyed = k;
    }
    if (!keyed) continue;
    const std::string_view root = tree.path(tree.nodes[*keyed]);
    std::optional<std::uint32_t> selected;
    std::optional<std::uint32_t> first;
    for (std::uint32_t k = *keyed; k < tree.nodes.size() && !selected; ++k) {
      if (!focus::restore_candidate(tree, k, root)) continue;
      if (!first) first = k;
      const auto& spec = tree.nodes[k].element().focus_part;
      if (spec && spec->selected) selected = k;
    }
    if (const std::optional<std::uint32_t> pick = selected ? selected : first) candidate = std::string(tree.path(tree.nodes[*pick]));
  }
  // 3. Whether focus sits in a live input.
  const std::optional<std::uint32_t> focused_built = rt.focus_.focused_path ? built_at(tree, *rt.focus_.focused_path) : std::nullopt;
  const bool live_input = (focused_built && !tree.nodes[*focused_built].element().hidden &&
                           input_has_focus(tree.nodes[*focused_built].element())) ||
                          (rt.focus_.focused_path && offscreen_focused(*rt.focus_.focused_path));
  // 4. An input the state newly marks as focused claims focus.
  const auto claims_as = [&](std::string_view path, const edit::TextEdit& editor) {
    if (rt.focus_.focused_path && path == *rt.focus_.focused_path) return false;
    const edit::history::History* history = editor.history().get();
    for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
      const el::El* e = rt.element_of(i);
      if (e == nullptr || !input_has_focus(*e)) continue;
      if ((rt.arena_.nodes[i].path && *rt.arena_.nodes[i].path == path) || editor_of(*e)->history().get() == history) return false;
    }
    return !(live_input && kept(history));
  };
  // The first offscreen input the state marks as focused that claims focus.
  const auto offscreen_claim = [&]() -> std::optional<std::string> {
    for (const auto& entry : rt.focus_.offscreen_inputs) {
      const edit::TextEdit* editor = offscreen_editor(entry);
      if (editor != nullptr && editor->focused() && claims_as(entry.first, *editor)) return entry.first;
    }
    return std::nullopt;
  };
  // The built inputs the state marks as focused, found in one walk: the claim and the fallback
  // both look among them, and most trees have none.
  std::vector<std::uint32_t> prefocused;
  visit_editable(tree, committed_editors, [&](std::uint32_t k) {
    if (focus::prefocused_input(tree, k)) prefocused.push_back(k);
  });
  bool claimed = false;
  for (const std::uint32_t k : prefocused) {
    if (!claims_as(tree.path(tree.nodes[k]), *editor_of(tree.nodes[k].element()))) continue;
    candidate = std::string(tree.path(tree.nodes[k]));
    claimed = true;
    break;
  }
  if (!claimed) {
    if (std::optional<std::string> row_input = offscreen_claim()) candidate = std::move(row_input);
  }
  // A handler's request for the focus by key wins over the rules above, when an element it names
  // may take the focus in the new tree; it is asked of one rebuild only.
  if (std::optional<std::string> asked = std::exchange(rt.focus_.requested_focus, std::nullopt)) {
    for (std::uint32_t k = 0; k < tree.nodes.size(); ++k) {
      const std::string_view path = tree.path(tree.nodes[k]);
      const std::optional<std::string>& own = tree.nodes[k].element().key_text;
      if (!flight::selects(*asked, path, own ? std::optional<std::string_view>(*own) : std::nullopt)) continue;
      if (!focus::restore_candidate(tree, k, path)) continue;
      candidate = std::string(path);
      break;
    }
  }
  // 5. Fallbacks.
  if (!candidate) {
    const el::El* kept_focus = focused_built ? &tree.nodes[*focused_built].element() : nullptr;
    // A row that Home, End or a page key focused before it mounted keeps the focus while its list
    // scrolls it in.
    const auto arriving = [&](const std::string& path) {
      return std::ranges::any_of(rt.virtual_rows_.virtual_lists, [&](const auto& entry) {
        const auto& [list_path, list] = entry;
        return list.arriving_focus && path.size() > list_path.size() + 1 && path.starts_with(list_path) &&
               path[list_path.size()] == '/' && std::string_view(path).substr(list_path.size() + 1) == *list.arriving_focus;
      });
    };
    const bool keep = (kept_focus != nullptr && shows(tree, *focused_built) &&
                       ((kept_focus->focus_part && kept_focus->focus_part->focusable) || input_has_focus(*kept_focus))) ||
                      (rt.focus_.focused_path && offscreen_focused(*rt.focus_.focused_path)) || (!focused_built && rt.focus_.focused_path && arriving(*rt.focus_.focused_path)) ||
                      // A layer with nothing to focus holds the focus itself while it is open.
                      (focused_built && !rt.focus_.focus_stack.empty() && *rt.focus_.focused_path == rt.focus_.focus_stack.back().first);
    if (keep) {
      candidate = rt.focus_.focused_path;
    } else {
      if (!prefocused.empty()) candidate = std::string(tree.path(tree.nodes[prefocused.front()]));
    }
  }
  // 6. Focus moves with the built tree standing in for the arena, so that the focus-loss handler
  // sees the new tree. The old arena and its index come back on every way out, a handler that
  // throws included.
  bool again = false;
  rt.focus_.focus_tree = &tree;
  struct Unset {
    const BuiltTree*& tree;
    ~Unset() { tree = nullptr; }
  } unset{rt.focus_.focus_tree};
  if (candidate != rt.focus_.focused_path) {
    struct Swap {
      RuntimeCore& core;
      std::vector<types::Node> arena;
      key_index::KeyIndex keys;
      ~Swap() {
        core.arena_.nodes.swap(arena);
        core.arena_.keys = std::move(keys);
        ++core.focus_.focus_moves;
      }
    } swap{rt, as_arena(tree), std::move(rt.arena_.keys)};
    rt.arena_.nodes.swap(swap.arena);
    ++rt.focus_.focus_moves;
    rt.arena_.keys = key_index::KeyIndex{};
    again = rt.set_focus(candidate, rt.focus_.focus_visible);
  } else {
    rt.set_focus(candidate, rt.focus_.focus_visible);
  }
  // 7. A drag in an input that vanished or is hidden ends.
  if (rt.focus_.input_drag) {
    const std::optional<std::uint32_t> at = built_at(tree, *rt.focus_.input_drag);
    if (!at || tree.nodes[*at].element().hidden || editor_of(tree.nodes[*at].element()) == nullptr) rt.focus_.input_drag.reset();
  }
  // 8. The previous focus follows, except during a press.
  if (!rt.pointer_.press) rt.focus_.previous_focused_path = rt.focus_.focused_path;
  // 9. Histories that are gone or back in the tree are no longer kept.
  std::erase_if(rt.focus_.kept_histories, [&](const auto& handle) {
    const auto history = handle.lock();
    return !history || history_in_tree(history.get()) || history_offscreen(history.get());
  });
  return again;
}

bool CommitSteps::caret_change(RuntimeCore& rt, const BuiltTree& tree) {
  // The built tree is not laid out yet: the caret stands where the arena's last layout put the
  // focused input, provided the built tree still makes it a text input.
  std::optional<std::pair<std::string, Rect>> now;
  if (rt.focus_.focused_path) {
    const std::optional<std::uint32_t> built = built_at(tree, *rt.focus_.focused_path);
    const std::optional<std::uint32_t> laid = rt.find_path(*rt.focus_.focused_path);
    if (built && laid && editor_of(tree.nodes[*built].element()) != nullptr) {
      if (const std::optional<Rect> rect = SelectionSteps::caret_rect(rt, *laid)) now.emplace(*rt.focus_.focused_path, *rect);
    }
  }
  // The comparison is exact: a caret moved by a fraction of a pixel, or into another input at
  // the same place, is a change. One that went away is too, so that a view that showed it is
  // built once more without it.
  if (!now) return std::exchange(rt.focus_.caret_report, std::nullopt).has_value();
  if (rt.focus_.caret_report && rt.focus_.caret_report->first == now->first && rt.focus_.caret_report->second == now->second) return false;
  rt.focus_.caret_report = std::move(now);
  return true;
}

bool CommitSteps::selection_anchor(const RuntimeCore& rt) {
  if (!rt.selection_.selection.anchor_path) return false;
  return std::any_of(rt.arena_.nodes.begin(), rt.arena_.nodes.end(), [&](const types::Node& n) { return n.path && *n.path == *rt.selection_.selection.anchor_path; });
}

bool CommitSteps::repair_focus_stack(RuntimeCore& rt) {
  const auto live = [&](const std::optional<std::string>& key) { return key && rt.find_keyed(*key).has_value(); };
  bool moved = false;
  // Layers that went away, innermost first; a layer that stays keeps everything under it.
  while (!rt.focus_.focus_stack.empty() && !rt.find_keyed(rt.focus_.focus_stack.back().first)) {
    const auto [layer, saved] = std::move(rt.focus_.focus_stack.back());
    rt.focus_.focus_stack.pop_back();
    // Focus that something else already took out of the layer stays where it went.
    if (rt.focus_.focused_path && *rt.focus_.focused_path != layer && !under(*rt.focus_.focused_path, layer) && live(rt.focus_.focused_path)) continue;
    moved = rt.set_focus(live(saved) ? saved : std::nullopt, rt.focus_.focus_visible) || moved;
  }
  const std::optional<std::uint32_t> scope = KeySteps::focus_scope(rt);
  if (!scope || !rt.arena_.nodes[*scope].path) return moved;
  const std::string& layer = *rt.arena_.nodes[*scope].path;
  if (std::ranges::any_of(rt.focus_.focus_stack, [&](const auto& entry) { return entry.first == layer; })) return moved;
  const std::optional<std::uint32_t> at = rt.focus_.focused_path ? rt.find_keyed(*rt.focus_.focused_path) : std::nullopt;
  const bool disabled = at && rt.arena_.nodes[*at].focus && !rt.arena_.nodes[*at].focus->focusable && !(rt.arena_.nodes[*at].cold && rt.arena_.nodes[*at].cold->text_input);
  rt.focus_.focus_stack.emplace_back(layer, at && !disabled ? rt.focus_.focused_path : std::nullopt);
  KeySteps::forget_presses_behind(rt);
  // Focus left behind the new layer goes into it: its first Tab stop, or the layer itself
  // without one. With nothing focused, nothing is focused for the user unasked.
  if (!at || rt.focus_.in_focus_scope(*at, scope)) return moved;
  const std::vector<std::uint32_t> order = rt.tab_order();
  std::optional<std::string> first(layer);
  if (!order.empty() && rt.arena_.nodes[order.front()].path) first = *rt.arena_.nodes[order.front()].path;
  return rt.set_focus(first, rt.focus_.focus_visible) || moved;
}

void CommitSteps::repair_after_commit(RuntimeCore& rt) {
  CommitSteps::repair_selection(rt);
  CommitSteps::repair_focused_rows(rt);
}

void CommitSteps::repair_selection(RuntimeCore& rt) {
  const auto resolves = [&](const std::optional<std::string>& path) {
    return path && std::any_of(rt.arena_.nodes.begin(), rt.arena_.nodes.end(), [&](const types::Node& n) { return n.path && *n.path == *path; });
  };
  // The one node that a lost end's element can have moved to; none when none or two qualify.
  const auto moved_to = [&](const std::string& stored, const std::string& stored_text) -> std::optional<std::uint32_t> {
    std::optional<std::uint32_t> found;
    for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
      const types::Node& n = rt.arena_.nodes[i];
      const el::El* e = rt.element_of(i);
      if (!n.text || !n.text->selectable || (n.cold && n.cold->text_input) || !n.path || types::in_leaving_subtree(rt.arena_.nodes, i)) continue;
      if ((e != nullptr && e->hidden) || !selectable::same_keyed_path(*n.path, stored)) continue;
      if (!selectable::kept(n.text->text, stored_text)) continue;
      if (found) return std::nullopt;
      found = i;
    }
    return found;
  };
  // The records of the stored path and its ancestors go to the node's path and its ancestors.
  const auto move_records = [&](const std::string& stored, std::uint32_t node) {
    const std::vector<std::string_view> from = path_chain(stored);
    std::uint32_t at = node;
    for (std::size_t i = 0; i < from.size(); ++i) {
      const std::string to = rt.arena_.nodes[at].path ? *rt.arena_.nodes[at].path : std::string();
      for (auto& [path, record] : rt.selection_.selection.records) {
        if (path == from[i]) {
          path = to;
          break;
        }
      }
      if (!rt.arena_.nodes[at].parented()) break;
      at = rt.arena_.nodes[at].parent;
    }
  };
  bool reanchored = false;
  if (rt.selection_.selection.anchor_path && !rt.selection_.selection.anchor_row_end && !resolves(rt.selection_.selection.anchor_path)) {
    if (const auto node = moved_to(*rt.selection_.selection.anchor_path, rt.selection_.selection.anchor_text)) {
      move_records(*rt.selection_.selection.anchor_path, *node);
      rt.selection_.selection.anchor_path = *rt.arena_.nodes[*node].path;
      reanchored = true;
    }
  }
  if (resolves(rt.selection_.selection.anchor_path) && rt.selection_.selection.focus_path && !rt.selection_.selection.focus_row_end && !resolves(rt.selection_.selection.focus_path)) {
    // The focus's element is known by the focus's own text.
    if (const auto node = moved_to(*rt.selection_.selection.focus_path, rt.selection_.selection.focus_text)) {
      rt.selection_.selection.focus_path = *rt.arena_.nodes[*node].path;
      reanchored = true;
    }
  }
  CommitSteps::refresh_selection(rt, reanchored);
}

void CommitSteps::refresh_selection(RuntimeCore& rt, bool reanchored) {
  const auto node_of = [&](const std::optional<std::string>& path) -> std::optional<std::uint32_t> {
    if (!path) return std::nullopt;
    for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
      if (rt.arena_.nodes[i].path && *rt.arena_.nodes[i].path == *path) return i;
    }
    return std::nullopt;
  };
  const std::optional<std::uint32_t> anchor = node_of(rt.selection_.selection.anchor_path);
  const std::optional<std::uint32_t> focus = node_of(rt.selection_.selection.focus_path);
  const bool anchor_resolves =
      anchor || (rt.selection_.selection.anchor_path && (rt.selection_.selection.anchor_row_end || SelectionSteps::end_held(rt, rt.selection_.selection.anchor_path, rt.selection_.selection.anchor_end)));
  const bool focus_resolves =
      !rt.selection_.selection.focus_path || focus || rt.selection_.selection.focus_row_end || SelectionSteps::end_held(rt, rt.selection_.selection.focus_path, rt.selection_.selection.focus_end);
  // The selectable texts from `from` to `to` in arena order, with their paths, as one stamp.
  const auto stamp = [&](std::uint32_t from, std::uint32_t to, std::string_view under_path) {
    std::uint64_t h = 1469598103934665603ULL;
    const auto mix = [&](std::string_view part) { h = (h ^ std::hash<std::string_view>{}(part)) * 1099511628211ULL; };
    for (std::uint32_t i = std::min(from, to); i <= std::max(from, to) && i < rt.arena_.nodes.size(); ++i) {
      const types::Node& n = rt.arena_.nodes[i];
      if (!n.text || !n.text->selectable || !n.path) continue;
      if (!under_path.empty() && !under(*n.path, under_path)) continue;
      mix(*n.path);
      mix(n.text->text);
    }
    return h;
  };
  const auto release = [&] {
    selectable::virtual_selection::clear_held(rt.virtual_rows_);
    SelectionSteps::hold_selection_rows(rt);
  };
  if (!anchor_resolves || !focus_resolves) return release();
  if (anchor && focus) {
    const std::uint64_t span = stamp(*anchor, *focus, {});
    if (reanchored || !rt.selection_.selection.span_stamp) rt.selection_.selection.span_stamp = span;
    if (*rt.selection_.selection.span_stamp != span) return release();
    // The rows between the two ends of a selection inside one virtual list, each stamped.
    for (auto& [list_path, list] : rt.virtual_rows_.virtual_lists) {
      if (!under(*rt.selection_.selection.anchor_path, list_path) || !under(*rt.selection_.selection.focus_path, list_path)) continue;
      const auto row_index = [&](std::string_view path) {
        const std::string_view rest = path.substr(list_path.size() + 1);
        return list.index_of(rest.substr(0, rest.find('/')));
      };
      const auto first = row_index(*rt.selection_.selection.anchor_path);
      const auto last = row_index(*rt.selection_.selection.focus_path);
      if (!first || !last) break;
      for (std::size_t row = std::min(*first, *last) + 1; row < std::max(*first, *last); ++row) {
        const std::string& key = list.keys()[row];
        const std::string row_path = list_path + "/" + key;
        const std::uint64_t now = stamp(0, static_cast<std::uint32_t>(rt.arena_.nodes.size() - 1), row_path);
        const auto stored = std::find_if(rt.selection_.selection.row_stamps.begin(), rt.selection_.selection.row_stamps.end(),
                                         [&](const auto& entry) { return entry.first == key; });
        if (stored == rt.selection_.selection.row_stamps.end()) {
          rt.selection_.selection.row_stamps.emplace_back(key, now);
        } else if (stored->second != now) {
          return release();
        }
      }
      break;
    }
  }
  // The ends' paths and texts are stored as they now read.
  const auto store = [&](std::optional<std::uint32_t> at, std::optional<std::string>& path, std::string& text) {
    if (!at || !rt.arena_.nodes[*at].path) return;
    if (path != *rt.arena_.nodes[*at].path) path = *rt.arena_.nodes[*at].path;
    if (rt.arena_.nodes[*at].text && text != rt.arena_.nodes[*at].text->text) text = rt.arena_.nodes[*at].text->text;
  };
  store(anchor, rt.selection_.selection.anchor_path, rt.selection_.selection.anchor_text);
  if (focus != anchor) store(focus, rt.selection_.selection.focus_path, rt.selection_.selection.focus_text);
  SelectionSteps::hold_selection_rows(rt);
}

namespace selectable::virtual_selection {

void clear_held(records::VirtualRows& rows) {
  for (auto& [list_path, list] : rows.virtual_lists) {
    list.offscreen_texts.clear();
    list.offscreen_pending.clear();
  }
}

}  // namespace selectable::virtual_selection


void CommitSteps::repair_focused_rows(RuntimeCore& rt) {
  if (rt.virtual_rows_.virtual_lists.empty()) return;
  std::optional<std::uint32_t> focused;
  for (std::uint32_t i = 0; rt.focus_.focused_path && i < rt.arena_.nodes.size() && !focused; ++i) {
    if (rt.arena_.nodes[i].path && *rt.arena_.nodes[i].path == *rt.focus_.focused_path) focused = i;
  }
  for (auto& [list_path, list] : rt.virtual_rows_.virtual_lists) {
    if (!rt.focus_.focused_path || !under(*rt.focus_.focused_path, list_path)) {
      list.focus_row.reset();
      list.arriving_focus.reset();
      continue;
    }
    if (focused) {
      list.arriving_focus.reset();
      // The row is the node just below the list on the way up from the focused node.
      for (std::uint32_t below = *focused; rt.arena_.nodes[below].parented();) {
        const std::uint32_t at = rt.arena_.nodes[below].parent;
        if (rt.arena_.nodes[at].path && *rt.arena_.nodes[at].path == list_path) {
          list.focus_row = rt.arena_.nodes[below].key;
          break;
        }
        below = at;
      }
      continue;
    }
    // The focused row is offscreen: its key comes from the focused path alone.
    const std::string_view rest = std::string_view(*rt.focus_.focused_path).substr(list_path.size() + 1);
    const auto names = [&](std::string_view row) { return rest == row || under(rest, row); };
    if (list.focus_row && names(*list.focus_row)) continue;
    list.focus_row.reset();
    for (const std::string& row : list.keys()) {
      if (names(row)) {
        list.focus_row = row;
        break;
      }
    }
  }
}

}  // namespace kivra::runtime
