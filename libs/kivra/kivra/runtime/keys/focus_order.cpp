// Keyboard focus: the Tab order of the current frame and the questions other parts ask about
// the focused element, with the least key handling a text input needs (typing and Return).

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/unicode_text.hpp"

#include "kivra/edit/keys.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/keys/edit_focused.hpp"
#include "kivra/runtime/keys/focus.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/secret_string.hpp"
#include "kivra/runtime/nodes/elision.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/keys/steps.hpp"

namespace kivra::runtime {

namespace {

const el::InputSpec* input_spec_of(const el::El* e) { return e != nullptr && e->input ? e->input.get() : nullptr; }

bool group_list_role(std::string_view role) { return role == "list" || role == "tree" || role == "grid" || role == "listbox"; }

std::string_view role_of(const el::El* e) { return e != nullptr && e->role != nullptr ? std::string_view(e->role) : std::string_view(); }

}  // namespace

std::vector<std::uint32_t> KeySteps::tab_candidates(const RuntimeCore& rt, std::uint32_t first, std::uint32_t end) {
  std::vector<std::uint32_t> out;
  end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(rt.arena_.nodes.size()));
  out.reserve(std::min<std::uint32_t>(end > first ? end - first : 0, 256));
  // The scope mask first, read directly: most nodes of a window under a dialog stop there. The
  // exit test comes last, with the walks up shared between siblings.
  const bool scoped = KeySteps::focus_scope(rt).has_value();
  rt.focus_.exit_known.assign(rt.arena_.nodes.size(), 0);
  const std::uint8_t* mask = rt.focus_.scope_state.mask.data();
  const auto masked = static_cast<std::uint32_t>(rt.focus_.scope_state.mask.size());
  for (std::uint32_t i = first; i < end; ++i) {
    if (scoped) {
      if (i >= masked) break;
      // The next node inside the scope, found by a byte search over the mask.
      const void* next = std::memchr(mask + i, 1, std::min(end, masked) - i);
      if (next == nullptr) break;
      i = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(next) - mask);
    }
    if ((rt.arena_.nodes[i].flags & types::Node::tab_skipped) != 0) continue;
    // Inside the scope by the search above (or with no scope): the scope is not asked again.
    if (rt.focusable(i) && KeySteps::can_focus_in_scope(rt, i) && !KeySteps::exiting_shared(rt, i, rt.focus_.exit_known)) out.push_back(i);
  }
  return out;
}

bool KeySteps::is_group_stop(const RuntimeCore& rt, const std::vector<std::uint32_t>& candidates, std::uint32_t candidate) {
  const std::optional<std::uint32_t> group = focus::focus_group_of(rt.arena_.nodes, candidate);
  if (!group) return true;
  // The group's one stop: its focused candidate, else its selected one, else its first.
  std::optional<std::uint32_t> first;
  std::optional<std::uint32_t> selected;
  for (const std::uint32_t c : candidates) {
    if (focus::focus_group_of(rt.arena_.nodes, c) != group) continue;
    if (rt.focus_.focused_path && rt.arena_.nodes[c].path && *rt.arena_.nodes[c].path == *rt.focus_.focused_path) return c == candidate;
    if (!selected && rt.arena_.nodes[c].focus && rt.arena_.nodes[c].focus->selected) selected = c;
    if (!first) first = c;
  }
  return selected.value_or(first.value_or(candidate)) == candidate;
}

std::vector<std::uint32_t> RuntimeCore::tab_order() const {
  const std::vector<std::uint32_t> candidates = KeySteps::tab_candidates(*this, 0, static_cast<std::uint32_t>(arena_.nodes.size()));
  std::vector<std::uint32_t> order;
  order.reserve(candidates.size());
  for (const std::uint32_t c : candidates) {
    if (KeySteps::is_group_stop(*this, candidates, c)) order.push_back(c);
  }
  // Positive tab indexes first, in ascending order; ties and the rest in tree order.
  const auto place = [&](std::uint32_t i) {
    return (arena_.nodes[i].flags & types::Node::tab_first) != 0 ? arena_.nodes[i].focus->tab_index
                                                          : std::numeric_limits<std::int32_t>::max();
  };
  if (std::ranges::any_of(order, [&](std::uint32_t i) { return (arena_.nodes[i].flags & types::Node::tab_first) != 0; })) {
    std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) { return place(a) < place(b); });
  }
  return order;
}

void KeySteps::limit_to_text_and_lists(const RuntimeCore& rt, std::vector<std::uint32_t>& order) {
  std::erase_if(order, [&](std::uint32_t i) {
    if (rt.arena_.nodes[i].text || (rt.arena_.nodes[i].cold && rt.arena_.nodes[i].cold->text_input)) return false;
    if (rt.arena_.nodes[i].focus && rt.arena_.nodes[i].focus->on_key) return false;
    const std::optional<std::uint32_t> group = focus::focus_group_of(rt.arena_.nodes, i);
    return !(group && group_list_role(role_of(rt.element_of(*group))));
  });
}

bool KeySteps::in_focus_group(const RuntimeCore& rt, std::uint32_t node, std::uint32_t group) {
  return rt.focusable(node) && KeySteps::can_focus(rt, node) && focus::focus_group_of(rt.arena_.nodes, node) == group;
}

bool KeySteps::handles_return(const RuntimeCore& rt, std::uint32_t node) {
  const types::Node& n = rt.arena_.nodes[node];
  if (rt.focus_.focused_link && n.text && n.text->links.size() > *rt.focus_.focused_link) return true;
  if (n.focus && n.focus->highlight) return true;
  // A focused picker opens its list on Return, as it does on Space and the arrows; a dialog's
  // default button beside it would otherwise take the key.
  if (role_of(rt.element_of(node)) == "combobox") return true;
  const std::optional<std::uint32_t> group = focus::focus_group_of(rt.arena_.nodes, node);
  return group && focus::arrow_role(role_of(rt.element_of(*group)));
}

std::size_t KeySteps::page_step(const RuntimeCore& rt, const std::vector<std::uint32_t>& members, std::size_t position, bool forward) {
  const std::size_t last = members.size() - 1;
  const auto one_step = [&] { return forward ? std::min(position + 1, last) : (position == 0 ? 0 : position - 1); };
  const Rect& c = rt.arena_.nodes[members[position]].box;
  float page = std::numeric_limits<float>::infinity();
  for (std::uint32_t at = members[position]; rt.arena_.nodes[at].parented();) {
    at = rt.arena_.nodes[at].parent;
    const el::El* e = rt.element_of(at);
    if (e != nullptr && e->scroll_kind != 2) {
      page = rt.arena_.nodes[at].box.height();
      break;
    }
  }
  const auto fits = [&](std::uint32_t m) {
    const Rect& b = rt.arena_.nodes[m].box;
    return (forward ? b.y1 - c.y0 : c.y1 - b.y0) <= page + 0.5F;
  };
  if (!fits(members[position])) return one_step();
  std::size_t j = position;
  if (forward) {
    while (j < last && fits(members[j + 1])) ++j;
  } else {
    while (j > 0 && fits(members[j - 1])) --j;
  }
  return j == position ? one_step() : j;
}

std::optional<std::size_t> KeySteps::type_ahead(RuntimeCore& rt, const std::vector<std::uint32_t>& members, std::size_t position,
                                                   std::string_view typed) {
  const double at = rt.clock_.clock_seconds();
  if (at - rt.focus_.type_ahead_time > 1.0) rt.focus_.type_ahead_buffer.clear();
  rt.focus_.type_ahead_time = at;
  rt.focus_.type_ahead_buffer += base::unicode::to_lower(typed);
  if (rt.focus_.type_ahead_buffer.empty() || members.empty()) return std::nullopt;
  const auto label = [&](std::uint32_t m) {
    const el::El* e = rt.element_of(m);
    return base::unicode::to_lower(e != nullptr && e->label_text ? std::string_view(*e->label_text) : std::string_view());
  };
  // One character, or one character repeated, steps to the next member that starts with it.
  const std::size_t first_size = std::max<std::size_t>(base::unicode::decode_first(rt.focus_.type_ahead_buffer).length, 1);
  const std::string_view one = std::string_view(rt.focus_.type_ahead_buffer).substr(0, first_size);
  bool repeated = true;
  for (std::size_t k = 0; k < rt.focus_.type_ahead_buffer.size() && repeated; k += first_size) {
    repeated = std::string_view(rt.focus_.type_ahead_buffer).substr(k, first_size) == one;
  }
  if (repeated) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::size_t p = (position + i + 1) % members.size();
      if (label(members[p]).starts_with(one)) return p;
    }
    return std::nullopt;
  }
  for (std::size_t p = 0; p < members.size(); ++p) {
    if (label(members[p]).starts_with(rt.focus_.type_ahead_buffer)) return p;
  }
  return std::nullopt;
}

bool KeySteps::in_playground_side(const RuntimeCore& rt, std::uint32_t node) {
  if (!rt.focusable(node) || !KeySteps::can_focus(rt, node)) return false;
  for (std::uint32_t at = node;;) {
    if (rt.arena_.nodes[at].key == "playground-side") return true;
    if (!rt.arena_.nodes[at].parented()) return false;
    at = rt.arena_.nodes[at].parent;
  }
}

const el::InputSpec* records::Focus::offscreen_binding(std::string_view path) const {
  for (const auto& [key, input] : offscreen_inputs) {
    if (key == path) return input.binding.get();
  }
  return nullptr;
}

const el::InputSpec* RuntimeCore::focused_input() const {
  if (!focus_.focused_path) return nullptr;
  // The live node's binding, else the one its row left in the offscreen map.
  const std::optional<std::uint32_t> n = find_keyed(*focus_.focused_path);
  if (n && arena_.nodes[*n].cold && arena_.nodes[*n].cold->text_input) {
    if (const el::InputSpec* input = input_spec_of(element_of(*n))) return input;
    // While a subtree leaves (a menu closing) its nodes follow the committed ones in the arena,
    // which the retained tree then no longer lists whole; a committed input keeps its element,
    // so keys typed into a field that shows meanwhile are not lost.
    const std::size_t committed = commit_.retained_tree.nodes.size();
    if (*n < committed && committed < arena_.nodes.size() && arena_.nodes[committed].leaving && !arena_.nodes[*n].leaving) {
      if (const el::InputSpec* input = input_spec_of(&commit_.retained_tree.nodes[*n].element())) return input;
    }
  }
  return focus_.offscreen_binding(*focus_.focused_path);
}

bool KeySteps::edit_focused(RuntimeCore& rt, const edit::keys::KeyEvent& key, el::tx::Tx& tx) { return rt.edit_focused_keeping<SecretString>(key, tx); }

std::uint8_t RuntimeCore::paste_target(std::optional<std::string_view> key) const {
  if (!key) {
    const std::uint32_t root = KeySteps::focus_scope(*this).value_or(0);
    if (arena_.nodes.empty() || !arena_.nodes[root].cold || !arena_.nodes[root].cold->handlers) return 0;
    const auto& rare = arena_.nodes[root].cold->handlers->rare;
    return rare && rare->on_paste ? 2 : 0;
  }
  const std::optional<std::uint32_t> n = find_keyed(*key);
  const el::InputSpec* input = n ? input_spec_of(element_of(*n)) : nullptr;
  if (input == nullptr) input = focus_.offscreen_binding(*key);
  if (input == nullptr) return 0;
  if (input->on_paste) return 2;
  return input->rich && !input->secure ? 1 : 0;
}

bool KeySteps::can_paste(const RuntimeCore& rt) {
  if (const el::InputSpec* input = rt.focused_input(); input != nullptr && input->edit) return true;
  return rt.paste_target(std::nullopt) == 2;
}

bool KeySteps::focused_composing(RuntimeCore& rt) {
  // The focused field's editor holds its composition; the window-level flag covers the rest.
  if (const el::InputSpec* input = rt.focused_input(); input != nullptr && input->edit) {
    if ((*input->edit)(rt.states()).preedit()) return true;
  }
  return rt.keys_.composing;
}

text::SharedLayout KeySteps::focused_layout(RuntimeCore& rt) {
  if (!rt.focus_.focused_path || !rt.layout_.text) return nullptr;
  const std::optional<std::uint32_t> n = rt.find_keyed(*rt.focus_.focused_path);
  if (!n || !rt.arena_.nodes[*n].text || !rt.arena_.nodes[*n].cold || !rt.arena_.nodes[*n].cold->text_input) return nullptr;
  const el::InputSpec* input = input_spec_of(rt.element_of(*n));
  if (input == nullptr || !input->edit) return nullptr;
  el::text_spec::TextSpec spec = *rt.arena_.nodes[*n].text;
  spec.replace_content(std::string((*input->edit)(rt.states()).display().text.view()));
  const float s = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  const float padding = *n < rt.layout_.layouts.size() ? rt.layout_.layouts[*n].insets[0] + rt.layout_.layouts[*n].insets[2] : 0.0F;
  // A NaN or negative width counts as 0.
  const float inner = std::max(rt.arena_.nodes[*n].box.width() - padding, 0.0F);
  return rt.layout_.text->layout_for_spec(spec, text::hash::WrapWidth::of(inner * s), text_layout::layout_alignment(spec), s);
}

std::optional<std::string> RuntimeCore::focused_name() const {
  if (!focus_.focused_path) return std::nullopt;
  const std::optional<std::uint32_t> n = find_keyed(*focus_.focused_path);
  // The keyboard's link inside the focused text speaks for it by its target.
  if (n && focus_.focused_link && arena_.nodes[*n].text && *focus_.focused_link < arena_.nodes[*n].text->links.size()) {
    return arena_.nodes[*n].text->links[*focus_.focused_link].target;
  }
  if (n && arena_.nodes[*n].key) return arena_.nodes[*n].key;
  const std::size_t slash = focus_.focused_path->rfind('/');
  return slash == std::string::npos ? *focus_.focused_path : focus_.focused_path->substr(slash + 1);
}

}  // namespace kivra::runtime
