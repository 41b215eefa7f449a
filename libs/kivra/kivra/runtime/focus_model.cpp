// The focus model: which nodes may take keyboard focus, where the ring shows, the dismissable
// layer that confines focus, hits and hover, its default button, and the sync of text inputs
// with the focus.

#include "kivra/edit/text_edit.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/focus.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

namespace {

bool has_dismiss_handler(const types::Node& n) {
  return n.cold && n.cold->handlers && n.cold->handlers->rare && n.cold->handlers->rare->on_dismiss;
}

}  // namespace

namespace focus {

std::optional<std::uint32_t> focus_group_of(const std::vector<types::Node>& nodes, std::uint32_t node) {
  for (std::uint32_t at = node; nodes[at].parented();) {
    at = nodes[at].parent;
    if (nodes[at].focus && nodes[at].focus->focus_group) return at;
  }
  return std::nullopt;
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
  const types::Node& n = nodes[node];
  if (n.focus && n.focus->focusable) return true;
  if (!n.cold || !n.cold->text_input) return false;
  const el::El* e = element_of(node);
  return e != nullptr && e->input && e->input->edit;
}

void RuntimeCore::compute_focus_scope(FocusScope& into) const {
  into.valid = true;
  into.arena = key_index::ArenaIdentity{arena_generation, nodes.size(), nodes.data()};
  into.root.reset();
  const auto size = static_cast<std::uint32_t>(nodes.size());
  const auto mounted = [&](std::uint32_t i) {
    for (std::uint32_t at = i;;) {
      if (!scene.contains(nodes[at].id)) return false;
      if (!nodes[at].parented()) return true;
      at = nodes[at].parent;
    }
  };
  // The dismissable layer that comes last in the tree: a nested one wins over its outer layer.
  for (std::uint32_t i = size; i-- > 0;) {
    if (has_dismiss_handler(nodes[i]) && !is_exiting(i) && mounted(i)) {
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
  // A node joins through its parent, or by hanging from an element inside (a menu opened from a
  // button in a dialog); passes repeat while anything joins.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::uint32_t k = 0; k < *into.root; ++k) {
      if (into.mask[k] != 0) continue;
      bool joins = nodes[k].parented() && nodes[k].parent < size && into.mask[nodes[k].parent] != 0;
      if (!joins) {
        const el::El* e = element_of(k);
        if (e != nullptr && e->rare && e->rare->anchor) {
          const std::string& name = e->rare->anchor->key;
          for (std::uint32_t j = 0; j < size && !joins; ++j) joins = into.mask[j] != 0 && nodes[j].key == name;
        }
      }
      // An exiting node stays out; asked only of the nodes that would join.
      if (joins && !is_exiting(k)) {
        into.mask[k] = 1;
        changed = true;
      }
    }
  }
}

void RuntimeCore::update_focus_scope() { compute_focus_scope(scope_state); }

std::optional<std::uint32_t> RuntimeCore::focus_scope() const {
  const key_index::ArenaIdentity arena{arena_generation, nodes.size(), nodes.data()};
  if (!scope_state.valid || !(scope_state.arena == arena)) compute_focus_scope(scope_state);
  return scope_state.root;
}

bool RuntimeCore::in_focus_scope(std::uint32_t node, std::optional<std::uint32_t> scope) const {
  if (!scope) return true;
  return node < scope_state.mask.size() && scope_state.mask[node] != 0;
}

bool RuntimeCore::can_focus(std::uint32_t node) const {
  // The rules hold together, so the cheapest are asked first: the scope mask and the box, then
  // what the elements say, then the exit state.
  const types::Node& n = nodes[node];
  if (!in_focus_scope(node, focus_scope())) return false;
  if (!(n.box.width() > 0.0F) || !(n.box.height() > 0.0F)) return false;
  const el::El* own = element_of(node);
  if (own != nullptr && (own->hidden || !(own->visual.opacity > 0.0F))) return false;
  for (std::uint32_t at = node; nodes[at].parented();) {
    at = nodes[at].parent;
    const el::El* e = element_of(at);
    if (e != nullptr && !(e->visual.opacity > 0.0F)) return false;
  }
  return !is_exiting(node);
}

bool RuntimeCore::focus_ring_on(std::uint32_t node) const {
  if (!focus_visible || !focused_path) return false;
  for (std::uint32_t at = node;;) {
    const types::Node& n = nodes[at];
    if (n.path && *n.path == *focused_path) return true;
    if ((n.focus && n.focus->focusable) || !n.parented()) return false;
    at = n.parent;
  }
}

bool RuntimeCore::press_default_button(el::tx::Tx& tx) {
  for (std::uint32_t i = static_cast<std::uint32_t>(nodes.size()); i-- > 0;) {
    const types::Node& n = nodes[i];
    if (!n.focus || !n.focus->default_button || !n.cold || !n.cold->handlers || !n.cold->handlers->on_press) continue;
    if (!can_focus(i)) continue;
    // Holding Return presses once: the repeats are taken and run nothing.
    if (tx.repeat) return true;
    if (event_logging && n.path) log_event("default " + *n.path);
    const auto handler = n.cold->handlers->on_press;
    (*handler)(states(), tx);
    return true;
  }
  return false;
}

}  // namespace kivra::runtime
