// Key routing: who receives one key press, in a fixed order, and what the framework does with it
// by itself when nobody takes it: the focused element's key handlers and its ancestors', the
// default button, the playground, the window key hook, a focused text input, Tab and the arrow
// keys, activation, selection commands, the context-menu key and scrolling by page.

#include <algorithm>
#include <cmath>
#include <string>

#include "base/unicode_text.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/playground/keys.hpp"
#include "kivra/playground/tree.hpp"
#include "kivra/runtime/keys/focus.hpp"
#include "kivra/runtime/keys/key_routing.hpp"
#include "kivra/runtime/nodes/key_index.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/shortcuts/parse.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace {

using Kind = edit::keys::Key::Kind;
using edit::keys::KeyEvent;

bool navigation_key(Kind kind) {
  switch (kind) {
    case Kind::left: case Kind::right: case Kind::up: case Kind::down: case Kind::home: case Kind::end:
    case Kind::page_up: case Kind::page_down: case Kind::tab:
      return true;
    default:
      return false;
  }
}

bool blank(std::string_view text) { return base::unicode::trim_ascii(text).empty(); }

bool is_space_key(const KeyEvent& k) { return k.value.kind == Kind::text && k.value.text == " "; }

std::string_view role_at(const RuntimeCore& r, std::uint32_t node) {
  const el::El* e = r.element_of(node);
  return e != nullptr && e->role != nullptr ? std::string_view(e->role) : std::string_view();
}

bool hidden_at(const RuntimeCore& r, std::uint32_t node) {
  const el::El* e = r.element_of(node);
  return e != nullptr && e->hidden;
}

bool text_input_at(const RuntimeCore& r, std::uint32_t node) {
  return r.arena().nodes[node].cold && r.arena().nodes[node].cold->text_input;
}

// The focus group a node belongs to: its nearest ancestor, itself excluded, marked as a group.
std::optional<std::uint32_t> group_above(const RuntimeCore& r, std::uint32_t node) {
  return focus::focus_group_of(r.arena().nodes, node);
}

// The members of a group that can take focus now, in tree order.
std::vector<std::uint32_t> group_members(const RuntimeCore& r, std::uint32_t group) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = group + 1; i < r.arena().nodes.size(); ++i) {
    if (KeySteps::in_focus_group(r, i, group)) out.push_back(i);
  }
  return out;
}

bool vertical_group(std::string_view role) {
  return role == "menu" || role == "listbox" || role == "list" || role == "tree";
}


// A row of a virtual list that Home, End or a page key reaches beyond the mounted rows, built
// from the list's row source so that it can take focus before it mounts.
struct FarRow {
  std::string path;
  std::string reveal;
  el::El element;
};

bool takes_focus(const el::El& e) {
  return e.focus_part && e.focus_part->focusable && !e.hidden && e.visual.opacity > 0.0F;
}

// The mounted members stop at the window of built rows. When `member` is a row of a virtual list
// with a row source and `mounted_to`, the row the mounted members give, is also one of its rows,
// this finds the row the key really reaches: the list's first or last row that takes focus, or
// the farthest one within a page of `member`, and notes it as the list's arriving focus in `rows`.
std::optional<FarRow> far_row(RuntimeCore& r, records::VirtualRows& rows, records::Keys::RowBuilder build, std::string_view member,
                              std::string_view mounted_to, Kind kind) {
  // The row key of `path` when it names a row of the list at `list_path`.
  const auto row_key = [](std::string_view list_path, std::string_view path) -> std::optional<std::string_view> {
    if (path.size() <= list_path.size() + 1 || !path.starts_with(list_path) || path[list_path.size()] != '/')
      return std::nullopt;
    return path.substr(list_path.size() + 1);
  };
  for (auto& [list_path, list] : rows.virtual_lists) {
    const std::optional<std::string_view> member_key = row_key(list_path, member);
    const std::optional<std::string_view> mounted_key = row_key(list_path, mounted_to);
    if (!list.source || !member_key || !mounted_key) continue;
    const std::optional<std::size_t> at = list.index_of(*member_key);
    const std::optional<std::size_t> reached = list.index_of(*mounted_key);
    if (!at || !reached || list.rows() == 0) return std::nullopt;
    const std::size_t last = list.rows() - 1;
    const float page = list.viewport_height;
    // The rows to try, nearest the key's goal first, and where the search stops (exclusive).
    std::size_t from = 0;
    bool down = true;
    switch (kind) {
      case Kind::home: from = 0; down = true; break;
      case Kind::end: from = last; down = false; break;
      case Kind::page_down: {
        if (!(page > 0.0F)) return std::nullopt;
        // The last row whose bottom lies within a page of this row's top.
        const float limit = list.prefix(*at) + page + 0.5F;
        std::size_t k = *at;
        while (k < last && list.prefix(k + 1) + list.height(list.keys()[k + 1]) <= limit) ++k;
        from = k;
        down = false;
        break;
      }
      case Kind::page_up: {
        if (!(page > 0.0F)) return std::nullopt;
        // The first row whose top lies within a page of this row's bottom.
        const float limit = list.prefix(*at) + list.height(list.keys()[*at]) - page - 0.5F;
        std::size_t k = *at;
        while (k > 0 && list.prefix(k - 1) >= limit) --k;
        from = k;
        down = true;
        break;
      }
      default: return std::nullopt;
    }
    // Only rows beyond the one the mounted members reach count.
    for (std::size_t i = from; down ? i < *reached : i > *reached; down ? ++i : --i) {
      if (i >= list.start() && i < list.end()) continue;  // mounted: the members already cover it
      el::El row = build(r, *list.source, list_path, list, i);
      if (!takes_focus(row)) continue;
      const std::string& key = list.keys()[i];
      list.arriving_focus = key;
      return FarRow{list_path + "/" + key, reveal::list_row_key(list_path, key), std::move(row)};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The handler that pressing an element with handlers `h` runs.
el::handler_kinds::Action press_handler_of(const el::handler_set::Handlers* h) {
  if (h == nullptr) return nullptr;
  return h->on_press ? h->on_press : h->on_click;
}

el::handler_kinds::Action press_handler_at(const RuntimeCore& r, std::uint32_t node) {
  const types::Node& n = r.arena().nodes[node];
  return press_handler_of(n.cold && n.cold->handlers ? n.cold->handlers.get() : nullptr);
}


}  // namespace

namespace {

// Offers the key to the window key hook (of `keys`, the runtime's record the caller hands in) with
// the state it gets; a hook that declines, or that is not called because an open playground
// stages a state of its own, leaves the answer false.
bool offer_hook(RuntimeCore& r, records::Keys& keys, const KeyEvent& key, el::tx::Tx& tx) {
  if (!keys.key_hook) return false;
  std::optional<states::States> state = KeySteps::hook_state(r);
  if (state && keys.key_hook(*state, key, tx)) return true;
  tx.key_answer = false;
  return false;
}

// The focused text input's own key handler; false when it has none or declines.
bool offer_input(RuntimeCore& r, std::optional<std::uint32_t> node, const KeyEvent& key, el::tx::Tx& tx) {
  if (!node || !text_input_at(r, *node) || !r.arena().nodes[*node].focus || !r.arena().nodes[*node].focus->on_key) return false;
  const el::handler_kinds::Key handler = r.arena().nodes[*node].focus->on_key;
  if ((*handler)(r.states(), key, tx)) return true;
  tx.key_answer = false;
  return false;
}

}  // namespace

bool KeySteps::dispatch_key(RuntimeCore& rt, const KeyEvent& key, el::tx::Tx& tx) {
  if (!rt.keys_.key_dispatch) return false;
  tx.repeat = false;
  const std::optional<std::uint32_t> node = rt.focus_.focused_path ? rt.find_keyed(*rt.focus_.focused_path) : std::nullopt;
  if (!rt.focus_.focused_path && offer_hook(rt, rt.keys_, key, tx)) return true;
  if (offer_input(rt, node, key, tx)) return true;
  if (rt.focus_.focused_path && offer_hook(rt, rt.keys_, key, tx)) {
    if (rt.tooling_.event_logging) rt.log_event("key " + key_debug(key.value));
    return true;
  }
  if (key.value.kind == Kind::modifier && !key.value.pressed) return KeySteps::route_key_up(rt, key, tx);
  return false;
}

void KeySteps::note_key_down(RuntimeCore& rt, bool repeat) {
  if (KeySteps::focused_composing(rt)) {
    // The press went into a composition: its release is not the elements'.
    if (!repeat) {
      ++rt.keys_.key_up_swallow_count;
      rt.keys_.swallow_next_key_up = true;
    }
    return;
  }
  if (repeat) return;
  rt.keys_.key_up_swallow_count = 0;
  rt.keys_.swallow_next_key_up = false;
  rt.keys_.nav_focus_key = rt.focus_.focused_path;
  ++rt.keys_.nav_focus_count;
}

bool RuntimeCore::queue_key_up(Rc<const KeyEvent> event) {
  const auto queue = [&] {
    frame_.actions.push(action::Action::make<action::Kind::key_up>(action::KeyEventInput{std::move(event)}));
    return true;
  };
  // A release behind queued actions meets the balance when it runs.
  if (!frame_.actions.empty() || keys_.key_up_forced) return queue();
  if (!keys_.key_up_mode) return false;
  if (KeySteps::swallow_key_up(*this)) return false;
  return queue();
}

bool KeySteps::swallow_key_up(RuntimeCore& rt) {
  if (KeySteps::focused_composing(rt)) {
    if (rt.keys_.key_up_swallow_count > 0) --rt.keys_.key_up_swallow_count;
    return true;
  }
  if (rt.keys_.key_up_swallow_count > 0) {
    if (--rt.keys_.key_up_swallow_count == 0) rt.keys_.swallow_next_key_up = false;
    return true;
  }
  return std::exchange(rt.keys_.swallow_next_key_up, false);
}

bool KeySteps::route_key_up(RuntimeCore& rt, const KeyEvent& key, el::tx::Tx& tx) {
  // 1 to 3. Releases of presses that went into a composition are swallowed.
  if (KeySteps::swallow_key_up(rt)) return false;
  // 4 and 5.
  tx.focused_name = rt.focused_name();
  const std::optional<std::uint32_t> nav = rt.keys_.nav_focus_key ? rt.find_keyed(*rt.keys_.nav_focus_key) : std::nullopt;
  const std::optional<std::uint32_t> focused = rt.focus_.focused_path ? rt.find_keyed(*rt.focus_.focused_path) : std::nullopt;
  const auto secure = [&](std::optional<std::uint32_t> n) { return n && rt.arena_.nodes[*n].cold && rt.arena_.nodes[*n].cold->secure_input; };
  const bool redacted = secure(nav) || secure(focused);
  // 6. The press this release answers is spent.
  if (rt.keys_.nav_focus_count <= 1) rt.keys_.nav_focus_key.reset();
  if (rt.keys_.nav_focus_count > 0) --rt.keys_.nav_focus_count;
  // 7. The candidates: the two chains up to the root, each node once.
  const std::optional<std::uint32_t> scope = KeySteps::focus_scope(rt);
  const auto hidden = [&](std::uint32_t n) {
    const el::El* e = rt.element_of(n);
    return e != nullptr && e->hidden;
  };
  std::vector<std::uint32_t> candidates;
  const auto walk = [&](std::optional<std::uint32_t> from) {
    if (!from) return;
    for (std::uint32_t at = *from;;) {
      if (hidden(at) || (scope && !rt.focus_.in_focus_scope(at, scope))) return;
      if (std::find(candidates.begin(), candidates.end(), at) == candidates.end()) candidates.push_back(at);
      if (!rt.arena_.nodes[at].parented()) return;
      at = rt.arena_.nodes[at].parent;
    }
  };
  walk(nav);
  walk(focused);
  const bool focused_scope_root = scope && focused && *scope == *focused && (!nav || *nav == *focused);
  if (candidates.empty() || focused_scope_root) {
    for (std::uint32_t n = static_cast<std::uint32_t>(rt.arena_.nodes.size()); n-- > 0;) {
      if (hidden(n) || !rt.focus_.in_focus_scope(n, scope) || !rt.arena_.nodes[n].focus || !rt.arena_.nodes[n].focus->on_key_up) continue;
      if (std::find(candidates.begin(), candidates.end(), n) == candidates.end()) candidates.push_back(n);
    }
  } else if (nav && focused && *nav != *focused) {
    // The focused element's own chain decides the order; the others come first as they were.
    std::vector<std::uint32_t> chain;
    for (std::uint32_t at = *focused;;) {
      chain.push_back(at);
      if (!rt.arena_.nodes[at].parented()) break;
      at = rt.arena_.nodes[at].parent;
    }
    const auto rank = [&](std::uint32_t n) {
      const auto it = std::find(chain.begin(), chain.end(), n);
      return it == chain.end() ? -1 : static_cast<int>(it - chain.begin());
    };
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::uint32_t a, std::uint32_t b) { return rank(a) < rank(b); });
  }
  // 8. The first handler that takes the release ends the routing.
  for (const std::uint32_t at : candidates) {
    const auto& focus = rt.arena_.nodes[at].focus;
    if (!focus || !focus->on_key_up) continue;
    const el::handler_kinds::Key handler = focus->on_key_up;
    if ((*handler)(rt.states(), key, tx)) {
      if (rt.tooling_.event_logging || rt.tooling_.tracker) rt.log_event(redacted ? "key-up [redacted]" : "key-up " + key_debug(key.value));
      return true;
    }
    tx.local_only = false;
  }
  return false;
}

bool KeySteps::route_key_down(RuntimeCore& rt, const KeyEvent& key, bool repeat, el::tx::Tx& tx) {
  const Kind kind = key.value.kind;
  // 1. The focused name; modifier keys take the dispatch road.
  tx.focused_name = rt.focused_name();
  if (kind == Kind::modifier) return !repeat && KeySteps::dispatch_key(rt, key, tx);
  // 2. Keyboard navigation shows the focus ring.
  const bool ring_was_visible = rt.focus_.focus_visible;
  tx.repeat = repeat;
  if (!key_routing::chord_held(key) && navigation_key(kind)) rt.focus_.focus_visible = true;
  // 3. Enter and Escape belong to a composition in progress.
  if ((kind == Kind::enter || kind == Kind::escape) && KeySteps::focused_composing(rt)) return true;

  const bool had_focus = rt.focus_.focused_path.has_value();
  const std::optional<std::uint32_t> node = rt.focus_.focused_path ? rt.find_keyed(*rt.focus_.focused_path) : std::nullopt;
  const bool input_focused = node && text_input_at(rt, *node);
  const std::optional<std::uint32_t> scope = KeySteps::focus_scope(rt);
  const bool node_ready = node && rt.focusable(*node) && KeySteps::can_focus(rt, *node);
  const records::KeyRoute route{key, kind, repeat, ring_was_visible, had_focus, node, input_focused, scope, node_ready};

  // 4. The focused element's key handlers, then its ancestors', innermost first.
  if (KeySteps::offer_key_to_focus_chain(rt, route, tx)) return true;

  // 5. The default button, with no physical key while it runs.
  const std::uint8_t physical = tx.physical_key;
  tx.physical_key = input::physical_input::code::none;
  if (kind == Kind::enter && !key_routing::chord_held(key) && !key.shift && !input_focused && !(node && KeySteps::handles_return(rt, *node))) {
    if (KeySteps::press_default_button(rt, tx)) {
      tx.physical_key = physical;
      return true;
    }
  }
  tx.physical_key = physical;

  // 6. The playground.
  bool scene_hooked = false;  // the scene hook let the window key hook have the key
  if (rt.tooling_.playground && KeySteps::offer_key_to_playground(rt, route, tx, scene_hooked)) return true;

  // 7. Without focus: the window key hook.
  if (!had_focus && !scene_hooked && offer_hook(rt, rt.keys_, key, tx)) return true;

  // 8. A focused text input's own key handler.
  if (input_focused) {
    rt.pointer_.clear_click_tracking();
    if (offer_input(rt, node, key, tx)) return true;
  }

  // 9. Tab belongs to the editor where it indents: a selection touching a list item, or, without
  // Shift, a caret line in a code block. Elsewhere it moves the focus.
  tx.physical_key = input::physical_input::code::none;
  if (input_focused && kind == Kind::tab && !key_routing::chord_held(key) && KeySteps::tab_edits_focused_input(rt, key, tx)) return true;

  // 10. Keys without Command, Control or Option: focus moves, value steps and activation.
  if (!key_routing::chord_held(key) && KeySteps::route_plain_key(rt, route, physical, tx)) return true;

  // 11 and 12. Text editing in the focused input.
  if (input_focused && KeySteps::edit_input_with_key(rt, key, tx)) return true;

  // 13. With focus at the start: the window key hook.
  tx.physical_key = physical;
  if (had_focus) {
    if (offer_hook(rt, rt.keys_, key, tx)) {
      if (rt.tooling_.event_logging) rt.log_event("key " + key_debug(key.value));
      return true;
    }
  }
  tx.physical_key = input::physical_input::code::none;

  // 14. Select all and copy, and the context-menu key.
  if (!repeat && KeySteps::route_selection_key(rt, route)) return true;
  if (!repeat && KeySteps::route_menu_key(rt, route, tx)) return true;
  return KeySteps::finish_key_route(rt, route, tx);
}

bool KeySteps::finish_key_route(RuntimeCore& rt, const records::KeyRoute& route, el::tx::Tx& tx) {
  const KeyEvent& key = route.key;
  const Kind kind = route.kind;
  // 15. Page keys scroll the container the focus (or the pointer) is in.
  if ((kind == Kind::home || kind == Kind::end || kind == Kind::page_up || kind == Kind::page_down) && !key.command &&
      !key.option && !key.control && KeySteps::scroll_by_page_key(rt, route)) {
    return true;
  }

  // 16. Escape in an open playground: back to its list, or closed from there.
  if (kind == Kind::escape && !key.shift && !key_routing::chord_held(key) && rt.tooling_.playground && rt.tooling_.playground->open) {
    KeySteps::sync_playground_focus(rt);
    if (rt.tooling_.playground->panel != playground::Panel::list) {
      rt.set_focus(std::nullopt, true);
      rt.tooling_.playground->panel = playground::Panel::list;
    } else {
      tx.close_playground();
    }
    return true;
  }
  // 17. Nobody took it.
  return false;
}

bool KeySteps::offer_key_to_focus_chain(RuntimeCore& rt, const records::KeyRoute& route, el::tx::Tx& tx) {
  const KeyEvent& key = route.key;
  const std::optional<std::uint32_t> node = route.node;
  const bool input_focused = route.input_focused;
  const std::optional<std::uint32_t> scope = route.scope;
  if (node && rt.arena_.nodes[*node].focus && rt.arena_.nodes[*node].focus->focusable && KeySteps::can_focus(rt, *node) && !input_focused) {
    for (std::uint32_t at = *node;;) {
      if (hidden_at(rt, at) || !rt.focus_.in_focus_scope(at, scope) || NodeSteps::is_exiting(rt, at)) break;
      if (const auto& focus = rt.arena_.nodes[at].focus; focus && focus->on_key) {
        // Held while it runs: the handler may rebuild the tree.
        const el::handler_kinds::Key handler = focus->on_key;
        if ((*handler)(rt.states(), key, tx)) return true;
      }
      if (!rt.arena_.nodes[at].parented()) break;
      at = rt.arena_.nodes[at].parent;
    }
  }
  return false;
}

// The playground's toggle shortcut, its scene hook and its filter and slot fields; `scene_hooked`
// tells whether the scene hook let the window key hook have the key.
bool KeySteps::offer_key_to_playground(RuntimeCore& rt, const records::KeyRoute& route, el::tx::Tx& tx, bool& scene_hooked) {
  const KeyEvent& key = route.key;
  const Kind kind = route.kind;
  const bool repeat = route.repeat;
  const bool input_focused = route.input_focused;
  playground::Playground& pg = *rt.tooling_.playground;
  if (!pg.app_window && pg.toggle_shortcut) {
    const auto toggle = shortcuts::parse::Shortcut::make(pg.toggle_shortcut->first, pg.toggle_shortcut->second);
    if (toggle && toggle->matches_key(key)) {
      if (!repeat) tx.toggle_playground();
      return true;
    }
  }
  scene_hooked = pg.open && KeySteps::call_scene_hook(rt);
  if (scene_hooked && offer_hook(rt, rt.keys_, key, tx)) return true;
  if (pg.open) {
    KeySteps::sync_playground_focus(rt);
    const std::optional<std::string> name = rt.focused_name();
    if (name && *name == "playground-filter" && input_focused && !key_routing::chord_held(key) && !key.shift &&
        (kind == Kind::escape || kind == Kind::down || kind == Kind::enter)) {
      bool emptied = false;
      if (kind == Kind::escape) {
        if (!pg.filter.text().empty()) {
          pg.filter.set_text(std::string());
          emptied = true;
        }
      } else if (kind == Kind::down) {
        // Down leaves the field for the list's first entry row.
        for (const playground::tree::Row& row : playground::tree::build(pg)) {
          if (row.kind != playground::tree::Row::Item) continue;
          tx.playground_requests.push_back(playground::Request::of(playground::Request::Select, row.entry));
          break;
        }
      } else if (const std::optional<std::uint32_t> entry = KeySteps::first_filter_match(rt)) {
        tx.playground_requests.push_back(playground::Request::of(playground::Request::Select, *entry));
      }
      if (!emptied) rt.set_focus(std::nullopt, true);
      return true;
    }
    if (name && name->starts_with("playground-slot-") && !rt.focus_.focus_by_hover) {
      if (kind == Kind::escape || kind == Kind::tab) {
        rt.set_focus(std::nullopt, true);
        pg.panel = playground::Panel::list;
        return true;
      }
      if (KeySteps::route_playground_key(rt, key, tx)) return true;
    }
    if (!input_focused && !(name && name->starts_with("playground-slot-"))) {
      if (KeySteps::carry_out_key_move(rt, playground::key_move(pg, key, pg.panel), repeat, tx)) return true;
    }
  }
  return false;
}

bool KeySteps::tab_edits_focused_input(RuntimeCore& rt, const KeyEvent& key, el::tx::Tx& tx) {
  if (const el::InputSpec* field = rt.focused_input(); field != nullptr && field->edit) {
    const edit::TextEdit& editor = (*field->edit)(rt.states());
    if (editor.selection_in_list() || (!key.shift && editor.active_block().kind == edit::model::Block::Code)) {
      if (KeySteps::edit_focused(rt, key, tx)) return true;
    }
  }
  return false;
}

// Keys without Command, Control or Option: Tab moves the focus, Escape leaves the focus scope,
// and the focused element steps its value, moves inside its group or is activated.
bool KeySteps::route_plain_key(RuntimeCore& rt, const records::KeyRoute& route, std::uint8_t physical, el::tx::Tx& tx) {
  const KeyEvent& key = route.key;
  const Kind kind = route.kind;
  const std::optional<std::uint32_t> scope = route.scope;
  if (kind == Kind::tab) return KeySteps::move_focus_by_tab(rt, route, physical, tx);
  if (kind == Kind::escape && scope) {
    if (route.repeat) return true;
    rt.set_focus(std::nullopt, rt.focus_.focus_visible);
    const types::Node& s = rt.arena_.nodes[*scope];
    const el::handler_set::Handlers* h = s.cold && s.cold->handlers ? s.cold->handlers.get() : nullptr;
    if (h != nullptr && h->rare && h->rare->on_dismiss) {
      const el::handler_kinds::Action dismiss = h->rare->on_dismiss;
      (*dismiss)(rt.states(), tx);
    }
    return true;
  }
  if (route.node_ready && (!key.shift || (kind == Kind::text && !blank(key.value.text)))) {
    return KeySteps::act_on_focused_node(rt, route, tx);
  }
  return false;
}

bool KeySteps::move_focus_by_tab(RuntimeCore& rt, const records::KeyRoute& route, std::uint8_t physical, el::tx::Tx& tx) {
  const KeyEvent& key = route.key;
  const std::optional<std::uint32_t> node = route.node;
  const std::optional<std::uint32_t> scope = route.scope;
  const types::Node* focused = node ? &rt.arena_.nodes[*node] : nullptr;
  if (focused && focused->text && rt.focus_.focused_link) {
    const std::size_t links = focused->text->links.size();
    if (!key.shift && *rt.focus_.focused_link + 1 < links) {
      ++*rt.focus_.focused_link;
      tx.physical_key = physical;
      return true;
    }
    if (key.shift && *rt.focus_.focused_link > 0) {
      --*rt.focus_.focused_link;
      tx.physical_key = physical;
      return true;
    }
  }
  std::vector<std::uint32_t> order = rt.tab_order();
  // Without full keyboard access Tab visits text, elements with their own keys and lists.
  if (!rt.focus_.full_keyboard_access && !rt.focus_.full_tab_order) KeySteps::limit_to_text_and_lists(rt, order);
  if (order.empty()) {
    if (scope) return true;
  } else {
    const auto here = node ? std::ranges::find(order, *node) : order.end();
    std::size_t next = 0;
    if (here == order.end()) {
      next = key.shift ? order.size() - 1 : 0;
    } else {
      const std::size_t at = static_cast<std::size_t>(here - order.begin());
      next = key.shift ? (at + order.size() - 1) % order.size() : (at + 1) % order.size();
    }
    const std::uint32_t target = order[next];
    rt.set_focus(*rt.arena_.nodes[target].path, true);
    tx.reveals.push_back(el::tx::ScrollReveal{*rt.arena_.nodes[target].path, std::nullopt, 0, false});
    rt.focus_.focused_link.reset();
    if (rt.arena_.nodes[target].text && !rt.arena_.nodes[target].text->links.empty()) {
      rt.focus_.focused_link = key.shift ? static_cast<std::uint32_t>(rt.arena_.nodes[target].text->links.size() - 1) : 0U;
    }
    return true;
  }
  return false;
}

// The focused element's own answers to a plain key: value steps, moves inside its focus group,
// a combobox opening and activation.
bool KeySteps::act_on_focused_node(RuntimeCore& rt, const records::KeyRoute& route, el::tx::Tx& tx) {
  const KeyEvent& key = route.key;
  const Kind kind = route.kind;
  const std::optional<std::uint32_t> node = route.node;
  const bool input_focused = route.input_focused;
  const bool repeat = route.repeat;
  const bool ring_was_visible = route.ring_was_visible;
  const types::Node& n = rt.arena_.nodes[*node];
  const el::focus::FocusSpec* focus = n.focus.get();
  // Value steps of a range control.
  if (focus != nullptr && focus->on_step && KeySteps::step_focused_value(rt, *focus, kind, tx)) return true;
  // Moving inside a focus group.
  if (const std::optional<std::uint32_t> group = input_focused ? std::nullopt : group_above(rt, *node)) {
    if (KeySteps::move_in_focus_group(rt, route, *group, focus, tx)) return true;
  }
  // A combobox opens with the vertical arrows.
  if (!input_focused && role_at(rt, *node) == "combobox" && (kind == Kind::up || kind == Kind::down)) {
    if (!repeat) {
      if (const el::handler_kinds::Action press = press_handler_at(rt, *node)) (*press)(rt.states(), tx);
    }
    return true;
  }
  // Activation with Space, or Return where the element takes it. Return reaches here only when
  // no default button took it, so a dialog's default button keeps it.
  const bool return_presses = kind == Kind::enter && !key.shift &&
                              (KeySteps::handles_return(rt, *node) || KeySteps::pressed_by_return(rt, *node));
  if (!input_focused && (is_space_key(key) || return_presses)) {
    if (focus != nullptr && focus->highlight && !ring_was_visible && !rt.focus_.focus_by_hover) {
      rt.focus_.focus_visible = false;
    } else if (!repeat) {
      // The keyboard's link takes the activation before the element's own press: the route
      // stops here for the text floor's link, and the element is pressed after it
      // (`press_focused`) when the node has no link to activate.
      rt.keys_.route_then.emplace(records::Keys::RouteThen{records::Keys::RouteThen::Step::activate_link, route});
    }
    return true;
  }
  return false;
}

void KeySteps::press_focused(RuntimeCore& rt, std::uint32_t node, el::tx::Tx& tx) {
  if (const el::handler_kinds::Action press = press_handler_at(rt, node)) {
    if (rt.tooling_.event_logging) rt.log_event("press " + *rt.focus_.focused_path);
    (*press)(rt.states(), tx);
  }
}

bool KeySteps::pressed_by_return(const RuntimeCore& rt, std::uint32_t node) {
  const std::string_view role = role_at(rt, node);
  if (role != "button" && role != "combobox" && role != "switch" && role != "checkbox" && role != "toggle") return false;
  return static_cast<bool>(press_handler_at(rt, node));
}

// Value steps of a range control.
bool KeySteps::step_focused_value(RuntimeCore& rt, const el::focus::FocusSpec& focus, Kind kind, el::tx::Tx& tx) {
  std::optional<std::int32_t> step;
  switch (kind) {
    case Kind::right: case Kind::up: step = 1; break;
    case Kind::left: case Kind::down: step = -1; break;
    case Kind::page_up: step = 10; break;
    case Kind::page_down: step = -10; break;
    default: break;
  }
  if (step) {
    const el::handler_kinds::Step handler = focus.on_step;
    (*handler)(rt.states(), *step, tx);
    return true;
  }
  if ((kind == Kind::home || kind == Kind::end) && focus.on_to_end) {
    const el::handler_kinds::FlagTx handler = focus.on_to_end;
    (*handler)(rt.states(), kind == Kind::end, tx);
    return true;
  }
  return false;
}

bool KeySteps::move_in_focus_group(RuntimeCore& rt, const records::KeyRoute& route, std::uint32_t group,
                                      const el::focus::FocusSpec* focus, el::tx::Tx& tx) {
  const KeyEvent& key = route.key;
  const Kind kind = route.kind;
  const std::optional<std::uint32_t> node = route.node;
  const bool ring_was_visible = route.ring_was_visible;
  const std::string_view role = role_at(rt, group);
  const bool vertical = vertical_group(role);
  const std::vector<std::uint32_t> members = group_members(rt, group);
  const auto here = std::ranges::find(members, *node);
  if (!members.empty() && here != members.end()) {
    const std::size_t at = static_cast<std::size_t>(here - members.begin());
    const std::size_t last = members.size() - 1;
    const bool wraps = role != "list" && role != "tree" && role != "grid";
    std::optional<std::size_t> to;
    bool arrow = false;
    bool back = false;
    switch (kind) {
      case Kind::up: arrow = back = true; break;
      case Kind::down: arrow = true; break;
      case Kind::left: arrow = !vertical; back = true; break;
      case Kind::right: arrow = !vertical; break;
      case Kind::home: to = 0; break;
      case Kind::end: to = last; break;
      case Kind::page_up: case Kind::page_down:
        to = KeySteps::page_step(rt, members, at, kind == Kind::page_down);
        break;
      case Kind::text:
        // Typed letters find the member whose label starts with them.
        if (!blank(key.value.text)) to = KeySteps::type_ahead(rt, members, at, key.value.text);
        break;
      default: break;
    }
    const bool moves = arrow || to.has_value();
    if (arrow) {
      if (focus != nullptr && focus->highlight && !ring_was_visible && !rt.focus_.focus_by_hover) {
        // The first arrow press shows where focus is rather than moving it.
        to = back && !focus->selected ? last : at;
      } else if (back) {
        to = at > 0 ? at - 1 : wraps ? last : 0;
      } else {
        to = at < last ? at + 1 : wraps ? 0 : last;
      }
    }
    // Focus moves to `path`, scrolled into view; a tab, a radio or any member of a group
    // whose selection follows focus is pressed too.
    const auto move_to = [&](const std::string& path, const std::string& reveal, std::string_view role,
                             el::handler_kinds::Action press) {
      rt.set_focus(path, true);
      rt.focus_.focused_link.reset();
      tx.reveals.push_back(el::tx::ScrollReveal{reveal, std::nullopt, 0, false});
      const bool follows = rt.arena_.nodes[group].focus && rt.arena_.nodes[group].focus->focus_follows;
      if ((role == "tab" || role == "radio" || follows) && press) (*press)(rt.states(), tx);
      return true;
    };
    if (to && !arrow && kind != Kind::text && rt.arena_.nodes[*node].path && rt.arena_.nodes[members[*to]].path) {
      if (std::optional<FarRow> far = far_row(rt, rt.virtual_rows_, rt.keys_.build_far_row, *rt.arena_.nodes[*node].path, *rt.arena_.nodes[members[*to]].path, kind)) {
        return move_to(far->path, far->reveal, far->element.role != nullptr ? far->element.role : "",
                       press_handler_of(far->element.handlers.get()));
      }
    }
    if (moves && to) {
      const std::uint32_t member = members[*to];
      return move_to(*rt.arena_.nodes[member].path, *rt.arena_.nodes[member].path, role_at(rt, member), press_handler_at(rt, member));
    }
  }
  return false;
}

bool KeySteps::edit_input_with_key(RuntimeCore& rt, const KeyEvent& key, el::tx::Tx& tx) {
  const Kind kind = key.value.kind;
  bool edits = true;
  switch (kind) {
    case Kind::page_up: case Kind::page_down: case Kind::insert: case Kind::print_screen: case Kind::scroll_lock:
    case Kind::pause: case Kind::tab: case Kind::function: case Kind::context_menu:
      edits = false;
      break;
    case Kind::command:
      edits = std::u32string_view(U"acxzbiu").find(key.value.character) != std::u32string_view::npos;
      break;
    case Kind::text:
      // A chord typed as text reaches the editor only as one of Control's editing letters.
      edits = (!key.command && !key.control) || key.control_binding().has_value();
      break;
    default:
      break;
  }
  return edits && KeySteps::edit_focused(rt, key, tx);
}

namespace {

// Command+A and Command+C outside a text input: the keys that select all and copy.
bool select_or_copy_key(const records::KeyRoute& route) {
  const KeyEvent& key = route.key;
  return route.kind == Kind::command && key.command && !key.shift && !key.option && !(key.control && key.primary) &&
         !route.input_focused && (key.value.character == U'a' || key.value.character == U'c');
}

}  // namespace

bool KeySteps::route_selection_key(RuntimeCore& rt, const records::KeyRoute& route) {
  // 14.1 Select all and copy. The copy is the selection's: the route stops here for it, and
  // goes on with the context-menu key when nothing was copied.
  if (!select_or_copy_key(route)) return false;
  if (route.key.value.character == U'a') return rt.select_all();
  rt.keys_.route_then.emplace(records::Keys::RouteThen{records::Keys::RouteThen::Step::copy_selection, route});
  return true;
}

bool KeySteps::route_menu_key(RuntimeCore& rt, const records::KeyRoute& route, el::tx::Tx& tx) {
  const KeyEvent& key = route.key;
  const Kind kind = route.kind;
  const std::optional<std::uint32_t> node = route.node;
  const std::optional<std::uint32_t> scope = route.scope;
  const bool node_ready = route.node_ready;
  // What select all or copy found nothing for lets go of a held virtual selection.
  if (select_or_copy_key(route) && !rt.selection_.selection.anchor_path) selectable::virtual_selection::clear_held(rt.virtual_rows_);
  // 14.2 The context-menu key, and Shift+F10.
  const bool menu_key = (kind == Kind::context_menu && !key_routing::chord_held(key)) ||
                        (kind == Kind::function && key.value.number == 10 && key.shift && !key_routing::chord_held(key));
  if (menu_key && node_ready) {
    const Rect& box = rt.arena_.nodes[*node].box;
    for (std::uint32_t at = *node;;) {
      if (hidden_at(rt, at) || (scope && !rt.focus_.in_focus_scope(at, scope))) break;
      const types::Node& n = rt.arena_.nodes[at];
      const el::handler_set::Handlers* h = n.cold && n.cold->handlers ? n.cold->handlers.get() : nullptr;
      if (h != nullptr && h->on_secondary_press) {
        const el::handler_kinds::Pointer handler = h->on_secondary_press;
        const action::Point local = NodeSteps::local_point(rt, at, box.x0, box.y1);
        if (rt.tooling_.event_logging) rt.log_event("secondary press " + *n.path);
        (*handler)(rt.states(), el::PointerEvent{local.x, local.y, box.x0, box.y1}, tx);
        return true;
      }
      if (!n.parented()) break;
      at = n.parent;
    }
  }
  return false;
}

bool KeySteps::scroll_by_page_key(RuntimeCore& rt, const records::KeyRoute& route) {
  const Kind kind = route.kind;
  const std::optional<std::uint32_t> scope = route.scope;
  const auto scrollable = [&](std::uint32_t i) -> types::ScrollState* {
    const el::El* e = rt.element_of(i);
    if (e == nullptr || e->scroll_kind == 2 || NodeSteps::is_exiting(rt, i) || e->hidden || !rt.focus_.in_focus_scope(i, scope)) return nullptr;
    const auto found = rt.scrolling_.scrolls.find(rt.arena_.nodes[i].id);
    return found != rt.scrolling_.scrolls.end() && found->second.y_max > 0.5 ? &found->second : nullptr;
  };
  const auto scrollable_above = [&](std::uint32_t from) -> std::optional<std::uint32_t> {
    for (std::uint32_t at = from;;) {
      if (scrollable(at) != nullptr) return at;
      if (!rt.arena_.nodes[at].parented()) return std::nullopt;
      at = rt.arena_.nodes[at].parent;
    }
  };
  std::optional<std::uint32_t> container;
  if (rt.focus_.focused_path) {
    // The element named by the longest '/'-separated prefix of the focus key that is live.
    for (std::string_view prefix = *rt.focus_.focused_path; !prefix.empty();) {
      if (const std::optional<std::uint32_t> at = rt.find_keyed(prefix)) {
        container = scrollable_above(*at);
        break;
      }
      const std::size_t slash = prefix.rfind('/');
      prefix = slash == std::string_view::npos ? std::string_view() : prefix.substr(0, slash);
    }
  }
  if (!container && rt.pointer_.pointer) {
    if (const std::optional<std::uint32_t> hit = rt.hit_test(rt.pointer_.pointer->x, rt.pointer_.pointer->y)) container = scrollable_above(*hit);
  }
  for (std::uint32_t i = 0; !container && i < rt.arena_.nodes.size(); ++i) {
    if (scrollable(i) != nullptr) container = i;
  }
  if (container) {
    types::ScrollState& state = *scrollable(*container);
    const double page = 0.9 * rt.arena_.nodes[*container].box.height();
    double offset = state.y;
    switch (kind) {
      case Kind::home: offset = 0.0; break;
      case Kind::end: offset = state.y_max; break;
      case Kind::page_up: offset -= page; break;
      default: offset += page; break;
    }
    state.y = std::clamp(offset, 0.0, std::max(state.y_max, 0.0));
    state.bottom_glide = 0;
    state.bottom_target.reset();
    state.y_velocity = 0.0F;
    state.user_scrolled = true;
    const el::El* e = rt.element_of(*container);
    if (e != nullptr && e->scroll_kind == 1 && std::abs(state.y - state.y_max) <= 0.5) state.pinned = true;
    if (rt.tooling_.event_logging) rt.log_event("page " + *rt.arena_.nodes[*container].path);
    rt.frame_.repaint = true;
    return true;
  }
  return false;
}

}  // namespace kivra::runtime
