// Keyboard focus: the Tab order of the current frame and the questions other parts ask about
// the focused element, with the least key handling a text input needs (typing and Return).

#include <algorithm>
#include <limits>

#include "kivra/edit/keys.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/secret_string.hpp"
#include "kivra/text/text_spec.hpp"

namespace kivra::runtime {

namespace {

const el::InputSpec* input_spec_of(const el::El* e) { return e != nullptr && e->input ? e->input.get() : nullptr; }

bool tab_candidate(const RuntimeCore& r, std::uint32_t i) {
  const types::Node& n = r.nodes[i];
  const el::InputSpec* input = input_spec_of(r.element_of(i));
  const bool focusable = (n.focus && n.focus->focusable) || (n.cold && n.cold->text_input && input && input->edit);
  return focusable && !(n.focus && n.focus->tab_index < 0) && r.can_focus(i);
}

}  // namespace

std::vector<std::uint32_t> RuntimeCore::tab_order() const {
  // Each focus group is one stop: its focused member, else its selected one, else its first.
  struct Stop {
    std::uint32_t node = 0;
    std::optional<std::uint32_t> group;
    int rank = 0;  // 2 focused, 1 selected, 0 neither
  };
  std::vector<Stop> stops;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    if (!tab_candidate(*this, i)) continue;
    std::optional<std::uint32_t> group;
    for (std::uint32_t a = i; nodes[a].parented();) {
      a = nodes[a].parent;
      if (nodes[a].focus && nodes[a].focus->focus_group) {
        group = a;
        break;
      }
    }
    const bool focused = focused_path && nodes[i].path && *nodes[i].path == *focused_path;
    const int rank = focused ? 2 : (nodes[i].focus && nodes[i].focus->selected) ? 1 : 0;
    if (group) {
      const auto same = std::ranges::find_if(stops, [&](const Stop& s) { return s.group == group; });
      if (same != stops.end()) {
        if (rank > same->rank) *same = Stop{i, group, rank};
        continue;
      }
    }
    stops.push_back(Stop{i, group, rank});
  }
  std::vector<std::uint32_t> order;
  order.reserve(stops.size());
  for (const Stop& s : stops) order.push_back(s.node);
  const auto place = [&](std::uint32_t i) {
    const std::int32_t index = nodes[i].focus ? nodes[i].focus->tab_index : 0;
    return index > 0 ? index : std::numeric_limits<std::int32_t>::max();
  };
  std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) { return place(a) < place(b); });
  return order;
}

const el::InputSpec* RuntimeCore::focused_input() const {
  if (!focused_path) return nullptr;
  const std::optional<std::uint32_t> n = find_keyed(*focused_path);
  if (!n || !nodes[*n].cold || !nodes[*n].cold->text_input) return nullptr;
  return input_spec_of(element_of(*n));
}

bool RuntimeCore::edit_focused(const edit::keys::KeyEvent& key, el::tx::Tx& tx) {
  const el::InputSpec* input = focused_input();
  if (input == nullptr || !input->edit) return false;
  clear_click_tracking();
  edit::TextEdit& editor = (*input->edit)(states());
  if (input->secure && !editor.secure()) editor.set_secure(true);
  // The text before the key, to tell a change; a secure field's copy is wiped when it goes.
  const SecretString before(editor.text());
  using K = edit::keys::Key::Kind;
  bool submit = false;
  if (key.value.kind == K::enter && editor.line_mode() != edit::LineMode::MultiLine) {
    submit = true;
  } else if (key.value.kind == K::text && !key.value.text.empty() && !key.command && !key.control) {
    // Typing replaces the selection with the cleaned text, keeping the editor's marks, blocks and
    // history; text without a line break joins the typing step before it.
    const auto [start, end] = editor.range();
    const SecretString typed = edit::sanitize_input(editor.secure(), editor.line_mode(), key.value.text);
    editor.replace_range(start, end, typed.view(), !edit::has_line_break(typed.view()));
  } else {
    return false;
  }
  if (input->on_change && editor.text() != before.view()) {
    (*input->on_change)(states(), tx);
    tx.changed = true;
  }
  if (submit) {
    if (input->on_submit) {
      if (event_logging) log_event("submit " + *focused_path);
      (*input->on_submit)(states(), tx);
    } else {
      press_default_button(tx);
    }
  }
  return true;
}

void RuntimeCore::press_default_button(el::tx::Tx& tx) {
  const std::optional<std::uint32_t> scope = focus_scope();
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const types::Node& n = nodes[i];
    if (!n.focus || !n.focus->default_button || !n.path || !in_focus_scope(i, scope) || !can_focus(i)) continue;
    const el::handler_set::Handlers* h = n.cold && n.cold->handlers ? n.cold->handlers.get() : nullptr;
    const auto handler = h == nullptr ? nullptr : h->on_press ? h->on_press : h->on_click;
    if (!handler) continue;
    if (event_logging) log_event("default " + *n.path);
    (*handler)(states(), tx);
    return;
  }
}

std::uint8_t RuntimeCore::paste_target(std::optional<std::string_view> key) const {
  if (!key) {
    const std::uint32_t root = focus_scope().value_or(0);
    if (nodes.empty() || !nodes[root].cold || !nodes[root].cold->handlers) return 0;
    const auto& rare = nodes[root].cold->handlers->rare;
    return rare && rare->on_paste ? 2 : 0;
  }
  const std::optional<std::uint32_t> n = find_keyed(*key);
  const el::InputSpec* input = n ? input_spec_of(element_of(*n)) : nullptr;
  if (input == nullptr) return 0;
  if (input->on_paste) return 2;
  return input->rich && !input->secure ? 1 : 0;
}

bool RuntimeCore::can_paste() const {
  if (const el::InputSpec* input = focused_input(); input != nullptr && input->edit) return true;
  return paste_target(std::nullopt) == 2;
}

bool RuntimeCore::focused_composing() const {
  // The edit model keeps no pre-edit text yet: the window-level flag tells.
  return composing;
}

std::optional<std::string> RuntimeCore::focused_name() const {
  if (!focused_path) return std::nullopt;
  if (const std::optional<std::uint32_t> n = find_keyed(*focused_path); n && nodes[*n].key) return nodes[*n].key;
  const std::size_t slash = focused_path->rfind('/');
  return slash == std::string::npos ? *focused_path : focused_path->substr(slash + 1);
}

}  // namespace kivra::runtime
