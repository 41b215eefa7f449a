// The focus model: which nodes may take keyboard focus, where the ring shows, the dismissable
// layer that confines focus, hits and hover, its default button, and the sync of text inputs
// with the focus.

#include "kivra/edit/text_edit.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/runtime/keys/focus.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace {

bool has_dismiss_handler(const types::Node& n) {
  const el::handler_set::RareHandlers* rare = rare_of(n);
  return rare != nullptr && rare->on_dismiss;
}

}  // namespace

namespace focus {

std::optional<std::uint32_t> focus_group_of(const std::vector<types::Node>& nodes, std::uint32_t node) {
  for (std::uint32_t at = node; nodes[at].parented();) {
    at = nodes[at].parent;
    if ((nodes[at].flags & types::Node::focus_group) != 0) return at;
  }
  return std::nullopt;
}

namespace {

std::uint32_t live_flags(const el::El& element) {
  using N = types::Node;
  const bool live = !element.live_bindings.empty() || (element.text_part && element.text_part->live) ||
                    (element.visual.cold && element.visual.cold->pixels);
  const el::handler_set::Handlers* h = element.handlers.get();
  const bool reports = h && h->rare && (h->rare->on_resting_box || h->rare->drawn_rect);
  return (live ? N::live_part : 0U) | (reports ? N::reports_box : 0U) | (h && h->rare ? N::rare_handlers : 0U) |
         (h && h->on_layout_tx ? N::layout_watch : 0U);
}

}  // namespace

std::uint32_t node_flags(const el::El& element) {
  using N = types::Node;
  const bool transparent = !(element.visual.opacity > 0.0F);
  std::uint32_t flags = (element.rare && element.rare->anchor ? N::anchored : 0U) |
                        (element.hidden || transparent ? N::unseen : 0U) | (transparent ? N::transparent : 0U) |
                        (element.scroll_kind != 2 ? N::scroll_box : 0U) |
                        (element.rare && element.rare->growth_spec ? N::row_stack : 0U) | live_flags(element) |
                        (element.rare && (element.rare->raised || element.rare->placement != 0 || element.rare->match)
                             ? N::flight_facts
                             : 0U) |
                        (element.visual.hover_group || element.visual.cached_root ? N::paint_group : 0U) |
                        (element.input || element.input_record ? N::text_editor : 0U);
  if (const el::ElRare* rare = element.rare.get();
      rare != nullptr && (rare->scale != 1.0F || rare->presence || rare->curve || rare->effect || rare->exit_children ||
                          rare->loop || rare->keyframes)) {
    flags |= N::own_motion;
  }
  if (element.rare && element.rare->time_scale != 1.0F) flags |= N::own_clock;
  if (element.mount_quietly) flags |= N::quiet_mount;
  if (element.rare && element.rare->sticky) flags |= N::sticky_row;
  if (const el::focus::FocusSpec* f = element.focus_part.get()) {
    flags |= (f->focusable ? N::focus_stop : 0U) | (f->tab_index < 0 ? N::tab_skipped : 0U) |
             (f->tab_index > 0 ? N::tab_first : 0U) | (f->focus_group ? N::focus_group : 0U);
  }
  return flags;
}

bool arrow_role(std::string_view role) {
  return role == "list" || role == "tree" || role == "grid" || role == "menu" || role == "listbox";
}

bool sync_input_focus(const el::InputSpec& input, bool single_line, states::States& states, bool focused) {
  if (!input.edit) return false;
  edit::TextEdit& editor = (*input.edit)(states);
  editor.set_line_mode(single_line ? edit::LineMode::SingleLine : edit::LineMode::MultiLine);
  bool changed = false;
  // A secure request holds for the input's life: a later spec without it leaves it secure.
  if (input.secure && !editor.secure()) {
    editor.set_secure(true);
    changed = true;
  }
  if (editor.focused() != focused) {
    // Focus coming or going ends the typing group, so the next typed character is its own step.
    editor.break_history_group();
    editor.set_focused(focused);
    changed = true;
  }
  return changed;
}

}  // namespace focus

bool RuntimeCore::focusable(std::uint32_t node) const {
  const types::Node& n = arena_.nodes[node];
  if ((n.flags & types::Node::focus_stop) != 0) return true;
  if (!n.cold || !n.cold->text_input) return false;
  const el::El* e = element_of(node);
  return e != nullptr && e->input && e->input->edit;
}

void KeySteps::compute_focus_scope(const RuntimeCore& rt, records::Focus::FocusScope& into) {
  into.valid = true;
  into.arena = key_index::ArenaIdentity{rt.arena_.arena_generation, rt.arena_.nodes.size(), rt.arena_.nodes.data()};
  into.root.reset();
  const auto size = static_cast<std::uint32_t>(rt.arena_.nodes.size());
  const auto mounted = [&](std::uint32_t i) {
    for (std::uint32_t at = i;;) {
      if (!rt.motion_.scene.contains(rt.arena_.nodes[at].id)) return false;
      if (!rt.arena_.nodes[at].parented()) return true;
      at = rt.arena_.nodes[at].parent;
    }
  };
  // The dismissable layer that comes last in the tree: a nested one wins over its outer layer.
  // A dismiss handler is a rare one, which the node's flags mark: where the committed list has
  // none, no node is asked.
  const bool rare_handlers = (rt.commit_.apply_scratch.committed_flags & types::Node::rare_handlers) != 0;
  for (std::uint32_t i = rare_handlers ? size : 0; i-- > 0;) {
    if (has_dismiss_handler(rt.arena_.nodes[i]) && !NodeSteps::is_exiting(rt, i) && mounted(i)) {
      into.root = i;
      break;
    }
  }
  if (!into.root) {
    into.mask.assign(size, 1);
    return;
  }
  into.mask.assign(size, 0);
  for (std::uint32_t k = *into.root; k < size; ++k) into.mask[k] = 1;
  // Anchors are read from the elements, which only a retained tree that lists the arena gives.
  const bool elements = rt.commit_.retained_tree.nodes.size() == rt.arena_.nodes.size();
  if (!into.facts_valid || !(into.facts_arena == into.arena)) {
    into.facts_valid = true;
    into.facts_arena = into.arena;
    into.parents_first = true;
    into.first_anchored = size;
    for (std::uint32_t k = 0; k < size; ++k) {
      const types::Node& n = rt.arena_.nodes[k];
      if (n.parented() && n.parent >= k) into.parents_first = false;
      if ((n.flags & types::Node::anchored) != 0 && into.first_anchored == size) into.first_anchored = k;
    }
  }
  // Where every parent comes first, nothing before the first anchored node can join: its parent
  // comes before it and is out too.
  const std::uint32_t from = into.parents_first && elements ? into.first_anchored : 0;
  // A node joins through its parent, or by hanging from an element inside (a menu opened from a
  // button in a dialog); passes repeat while anything joins. The node's own flags tell whether
  // it hangs from anything, so that the pass reads no element it need not.
  for (bool changed = from < *into.root; changed;) {
    changed = false;
    for (std::uint32_t k = from; k < *into.root; ++k) {
      if (into.mask[k] != 0) continue;
      const types::Node& n = rt.arena_.nodes[k];
      bool joins = n.parented() && n.parent < size && into.mask[n.parent] != 0;
      if (!joins && elements && (n.flags & types::Node::anchored) != 0) {
        const el::El* e = rt.element_of(k);
        if (e->rare && e->rare->anchor) {
          const std::string& name = e->rare->anchor->key;
          for (std::uint32_t j = 0; j < size && !joins; ++j) joins = into.mask[j] != 0 && rt.arena_.nodes[j].key == name;
        }
      }
      // An exiting node stays out; asked only of the nodes that would join.
      if (joins && !NodeSteps::is_exiting(rt, k)) {
        into.mask[k] = 1;
        changed = true;
      }
    }
  }
}

void RuntimeCore::update_focus_scope() { KeySteps::compute_focus_scope(*this, focus_.scope_state); }

std::optional<std::uint32_t> KeySteps::focus_scope(const RuntimeCore& rt) {
  const key_index::ArenaIdentity arena{rt.arena_.arena_generation, rt.arena_.nodes.size(), rt.arena_.nodes.data()};
  if (!rt.focus_.scope_state.valid || !(rt.focus_.scope_state.arena == arena)) KeySteps::compute_focus_scope(rt, rt.focus_.scope_state);
  return rt.focus_.scope_state.root;
}

bool records::Focus::in_focus_scope(std::uint32_t node, std::optional<std::uint32_t> scope) const {
  if (!scope) return true;
  return node < scope_state.mask.size() && scope_state.mask[node] != 0;
}

bool KeySteps::can_focus(const RuntimeCore& rt, std::uint32_t node) { return KeySteps::can_focus_but_exit(rt, node) && !NodeSteps::is_exiting(rt, node); }

bool KeySteps::can_focus_but_exit(const RuntimeCore& rt, std::uint32_t node) {
  // The rules hold together, so the cheapest is asked first: the scope mask, then the rest.
  return rt.focus_.in_focus_scope(node, KeySteps::focus_scope(rt)) && KeySteps::can_focus_in_scope(rt, node);
}

bool KeySteps::can_focus_in_scope(const RuntimeCore& rt, std::uint32_t node) {
  // The box first, then what the elements say; the exit state is the caller's.
  const types::Node& n = rt.arena_.nodes[node];
  if (!(n.box.width() > 0.0F) || !(n.box.height() > 0.0F)) return false;
  // The elements' facts, as the node flags keep them, hold while the retained tree lists the arena.
  if (rt.commit_.retained_tree.nodes.size() != rt.arena_.nodes.size()) return true;
  if ((n.flags & types::Node::unseen) != 0) return false;
  for (std::uint32_t at = node; rt.arena_.nodes[at].parented();) {
    at = rt.arena_.nodes[at].parent;
    if ((rt.arena_.nodes[at].flags & types::Node::transparent) != 0) return false;
  }
  return true;
}

bool KeySteps::exiting_shared(const RuntimeCore& rt, std::uint32_t node, std::vector<std::uint8_t>& known) {
  if (rt.paint_.exit_mask.current(rt.arena_.commit_count, rt.arena_.nodes.size())) return NodeSteps::is_exiting(rt, node);
  // The walk up stops at the first node already answered; every node it passed takes the answer,
  // so that siblings walk their common ancestors once.
  std::uint32_t at = node;
  bool exiting = false;
  bool answered = false;
  for (;;) {
    if (known[at] != 0) {
      exiting = known[at] == 2;
      answered = true;
      break;
    }
    if (rt.motion_.scene.leaving(rt.arena_.nodes[at].id)) {
      exiting = true;
      break;
    }
    if (!rt.arena_.nodes[at].parented()) break;
    at = rt.arena_.nodes[at].parent;
  }
  const std::uint8_t answer = exiting ? 2 : 1;
  for (std::uint32_t k = node; k != at; k = rt.arena_.nodes[k].parent) known[k] = answer;
  if (!answered) known[at] = answer;
  return exiting;
}

// One check, since paint asks for every node: a new arena raises `focus_moves` too, and without a
// focused element no node has the ring.
bool RuntimeCore::focus_ring_on(std::uint32_t node) const {
  if (focus_.ring_state.focus_moves != focus_.focus_moves) KeySteps::refresh_rings(*this);
  return focus_.focus_visible && focus_.ring_state.on[node] != 0;
}

void KeySteps::refresh_rings(const RuntimeCore& rt) {
  rt.focus_.ring_state.focus_moves = rt.focus_.focus_moves;
  std::vector<std::uint8_t>& on = rt.focus_.ring_state.on;
  on.assign(rt.arena_.nodes.size(), 0);
  if (!rt.focus_.focused_path) return;
  // The walk up from a node stops at the focused element (the ring shows) or at the first other
  // focusable one (it does not). Parents come before their children, so a child takes its
  // parent's answer; a node whose parent comes later walks.
  const auto walk = [&](std::uint32_t node) {
    for (std::uint32_t at = node;;) {
      const types::Node& n = rt.arena_.nodes[at];
      if (n.path && *n.path == *rt.focus_.focused_path) return true;
      if ((n.flags & types::Node::focus_stop) != 0 || !n.parented()) return false;
      at = n.parent;
    }
  };
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
    const types::Node& n = rt.arena_.nodes[i];
    bool ring = false;
    if (n.path && *n.path == *rt.focus_.focused_path) {
      ring = true;
    } else if ((n.flags & types::Node::focus_stop) == 0 && n.parented()) {
      ring = n.parent < i ? on[n.parent] != 0 : walk(n.parent);
    }
    on[i] = ring ? 1 : 0;
  }
}

std::optional<std::uint32_t> KeySteps::default_ring_node(const RuntimeCore& rt) {
  if (!rt.focus_.focus_visible || !rt.focus_.focused_path) return std::nullopt;
  const auto size = static_cast<std::uint32_t>(rt.arena_.nodes.size());
  std::uint32_t focused = 0;
  while (focused < size && !(rt.arena_.nodes[focused].path && *rt.arena_.nodes[focused].path == *rt.focus_.focused_path)) ++focused;
  if (focused == size) return std::nullopt;
  const types::Node& node = rt.arena_.nodes[focused];
  // A text field shows its caret, and a highlighted element its highlight, in place of a ring.
  if (node.cold && node.cold->text_input) return std::nullopt;
  if (node.focus && node.focus->highlight && !node.focus->ring) return std::nullopt;
  // A list, tree, grid or menu draws its own selection: the nearest boundary of rings above the
  // element (a marked boundary, a focus group or another focusable element) decides.
  for (std::uint32_t at = focused; rt.arena_.nodes[at].parented() && rt.arena_.nodes[at].parent < size;) {
    at = rt.arena_.nodes[at].parent;
    const types::Node& up = rt.arena_.nodes[at];
    const bool boundary = (up.focus && (up.focus->ring_boundary || up.focus->focus_group)) ||
                          (up.flags & types::Node::focus_stop) != 0;
    if (!boundary) continue;
    const el::El* e = NodeSteps::painted_element(rt, at);
    if (e != nullptr && e->role != nullptr && focus::arrow_role(e->role)) return std::nullopt;
    break;
  }
  // An element that sets a ring of its own, or turns its ring off, while the ring shows on it.
  for (std::uint32_t k = focused; k < size; ++k) {
    const auto& f = rt.arena_.nodes[k].focus;
    if (f && (f->ring || f->no_focus_ring) && rt.focus_ring_on(k)) return std::nullopt;
  }
  return focused;
}

bool KeySteps::press_default_button(RuntimeCore& rt, el::tx::Tx& tx) {
  for (std::uint32_t i = static_cast<std::uint32_t>(rt.arena_.nodes.size()); i-- > 0;) {
    const types::Node& n = rt.arena_.nodes[i];
    if (!n.focus || !n.focus->default_button || !n.cold || !n.cold->handlers || !n.cold->handlers->on_press) continue;
    if (!KeySteps::can_focus(rt, i)) continue;
    // Holding Return presses once: the repeats are taken and run nothing.
    if (tx.repeat) return true;
    if (rt.tooling_.event_logging && n.path) rt.log_event("default " + *n.path);
    const auto handler = n.cold->handlers->on_press;
    (*handler)(rt.states(), tx);
    return true;
  }
  return false;
}

}  // namespace kivra::runtime
