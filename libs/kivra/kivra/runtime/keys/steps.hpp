#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::playground {
struct KeyMove;
}

namespace kivra::runtime {

// The steps of the runtime's keys/ room, over the runtime they are handed.
struct KeySteps {
  // --- Interaction state.
  static bool edit_focused(RuntimeCore& rt, const edit::keys::KeyEvent& key, el::tx::Tx& tx);
  static bool can_paste(const RuntimeCore& rt);
  static bool focused_composing(RuntimeCore& rt);
  // The focused input's text as the edit model shows it, laid out like the input's own text at
  // its inner width; null unless the focused node is a text input with a text spec.
  static text::SharedLayout focused_layout(RuntimeCore& rt);
  // Runs the on-press handler of the last default button that can take focus; an auto-repeated
  // key finds it and runs nothing. Answers whether one was found.
  static bool press_default_button(RuntimeCore& rt, el::tx::Tx& tx);
  static void refresh_rings(const RuntimeCore& rt);
  // The node that takes the window's default ring this frame, if any: the focused element while
  // the ring shows, unless it edits text, is highlighted instead, sits in a composite that draws
  // its own selection, or something at or after it draws a ring of its own.
  static std::optional<std::uint32_t> default_ring_node(const RuntimeCore& rt);
  // The Tab order's steps: the candidates among `nodes` (in arena order), whether a candidate is
  // its focus group's one stop, and the reduced order of text inputs, key handlers and lists.
  static std::vector<std::uint32_t> tab_candidates(const RuntimeCore& rt, std::uint32_t first, std::uint32_t end);
  static bool is_group_stop(const RuntimeCore& rt, const std::vector<std::uint32_t>& candidates, std::uint32_t candidate);
  static void limit_to_text_and_lists(const RuntimeCore& rt, std::vector<std::uint32_t>& order);
  // Whether `node` is a member of `group` that can take focus now.
  static bool in_focus_group(const RuntimeCore& rt, std::uint32_t node, std::uint32_t group);
  // Whether the focused element takes Return itself: a reached link, a focus highlight, or a
  // group that arrows move in.
  static bool handles_return(const RuntimeCore& rt, std::uint32_t node);
  // Whether Return presses the focused element as Space does: a button, a toggle or a select
  // with a press of its own.
  static bool pressed_by_return(const RuntimeCore& rt, std::uint32_t node);
  // Page Up and Page Down inside a group: the new position in `members`.
  static std::size_t page_step(const RuntimeCore& rt, const std::vector<std::uint32_t>& members, std::size_t position, bool forward);
  // Type-ahead inside a group: the position of the member whose label starts with what was typed.
  static std::optional<std::size_t> type_ahead(RuntimeCore& rt, const std::vector<std::uint32_t>& members, std::size_t position,
      std::string_view typed);
  // Whether the node is a focusable element inside the playground's side panel.
  static bool in_playground_side(const RuntimeCore& rt, std::uint32_t node);

  // --- Key routing: who receives a key press, and what the framework does with it by itself.
  // Routes one key press down the keys floor's steps; true when some step handled it. Where a
  // step belongs to a floor above (the focused link's activation, the selection's copy), the
  // route stops and leaves `records::Keys::route_then` for the caller (RuntimeCore::route_key)
  // to serve.
  static bool route_key_down(RuntimeCore& rt, const edit::keys::KeyEvent& key, bool repeat, el::tx::Tx& tx);
  // Routes a modifier key event from the modifier tracker.
  static bool dispatch_key(RuntimeCore& rt, const edit::keys::KeyEvent& key, el::tx::Tx& tx);
  // A key release, offered to the key-up handlers of the element that had focus at the last
  // press and of the focused element, unless its press went into a composition.
  static bool route_key_up(RuntimeCore& rt, const edit::keys::KeyEvent& key, el::tx::Tx& tx);
  // Whether a key release is swallowed: the release of a press that went into a composition, or
  // one a handled press asked to drop. Counts the swallowing down.
  static bool swallow_key_up(RuntimeCore& rt);
  // The balance between presses and releases: a press that went into a composition swallows its
  // release.
  static void note_key_down(RuntimeCore& rt, bool repeat);
  // Physical keys: the run of a queued physical input, the delivery to the focused element's
  // physical-input handler, and the guard against auto-repeats that outlive a focus change.
  static bool run_physical_input(RuntimeCore& rt, const action::KeyInput& input, el::tx::Tx& tx);
  static bool deliver_physical_input(RuntimeCore& rt, const input::physical_input::PhysicalInput& input, el::tx::Tx& tx,
      std::optional<bool>& answer);
  static bool stale_repeat(RuntimeCore& rt, std::optional<std::uint8_t> code, const edit::keys::KeyEvent* event, bool repeat);
  // A focus layer opened: a press begun behind it carries nothing into it. The element the held
  // activation key was pressed on, the focus at the last plain press and the held key are
  // forgotten, and the held activation key's repeats and release reach no element.
  static void forget_presses_behind(RuntimeCore& rt);
  // Where the runtime defers to an open playground: the state the window key hook gets (none:
  // the hook is not called), the call of its scene hook, a key for the staged entry, and the
  // entry the filter field's Enter selects.
  static std::optional<states::States> hook_state(RuntimeCore& rt);
  static bool call_scene_hook(RuntimeCore& rt);
  static bool route_playground_key(RuntimeCore& rt, const edit::keys::KeyEvent& key, el::tx::Tx& tx);
  static std::optional<std::uint32_t> first_filter_match(const RuntimeCore& rt);
  // Carries out the playground's answer to a key press; whether the key is handled.
  static bool carry_out_key_move(RuntimeCore& rt, const playground::KeyMove& move, bool repeat, el::tx::Tx& tx);
  // Brings the playground's panel in line with the focus when the focus moved since it last did.
  static void sync_playground_focus(RuntimeCore& rt);
  // Routes a key press, into the playground's stage while the playground is open: plain routing
  // when it is closed.
  static bool route_key_in_playground(RuntimeCore& rt, const edit::keys::KeyEvent& key, bool repeat, el::tx::Tx& tx);
  // The paths of the nodes in [begin, end) that can take the focus inside the side panel.
  static std::vector<std::string> playground_side_focusables(const RuntimeCore& rt, std::uint32_t begin, std::uint32_t end);

  // --- Hit testing, over the regions the last paint recorded.
  // The focus scope: the root of the last dismissable layer that is mounted and not leaving, and
  // per node whether it lies inside (its subtree, what follows it, and what hangs from it).
  static std::optional<std::uint32_t> focus_scope(const RuntimeCore& rt);
  static bool can_focus(const RuntimeCore& rt, std::uint32_t node);
  // `can_focus` without its exit test, for callers that answer that for many nodes at once.
  static bool can_focus_but_exit(const RuntimeCore& rt, std::uint32_t node);
  // `can_focus_but_exit` for a node the caller already found inside the focus scope.
  static bool can_focus_in_scope(const RuntimeCore& rt, std::uint32_t node);

  // --- Accessibility. Nothing is built until the platform asks (`activate_accessibility`);
  // Whether the node is exiting, sharing the walk up with the earlier questions in `known` (per
  // node: 0 not asked, 1 no, 2 yes).
  static bool exiting_shared(const RuntimeCore& rt, std::uint32_t node, std::vector<std::uint8_t>& known);
  static void compute_focus_scope(const RuntimeCore& rt, records::Focus::FocusScope& into);

  // --- Live values between commits: the subscriptions of the mounted nodes' sources to this
  static bool offer_key_to_focus_chain(RuntimeCore& rt, const records::KeyRoute& route, el::tx::Tx& tx);
  static bool offer_key_to_playground(RuntimeCore& rt, const records::KeyRoute& route, el::tx::Tx& tx, bool& scene_hooked);
  // Tab in a focused editor that indents with it.
  static bool tab_edits_focused_input(RuntimeCore& rt, const edit::keys::KeyEvent& key, el::tx::Tx& tx);
  static bool route_plain_key(RuntimeCore& rt, const records::KeyRoute& route, std::uint8_t physical, el::tx::Tx& tx);
  static bool move_focus_by_tab(RuntimeCore& rt, const records::KeyRoute& route, std::uint8_t physical, el::tx::Tx& tx);
  static bool act_on_focused_node(RuntimeCore& rt, const records::KeyRoute& route, el::tx::Tx& tx);
  static bool step_focused_value(RuntimeCore& rt, const el::focus::FocusSpec& focus, edit::keys::Key::Kind kind, el::tx::Tx& tx);
  static bool move_in_focus_group(RuntimeCore& rt, const records::KeyRoute& route, std::uint32_t group, const el::focus::FocusSpec* focus,
      el::tx::Tx& tx);
  // Text editing in the focused input, for the keys that edit.
  static bool edit_input_with_key(RuntimeCore& rt, const edit::keys::KeyEvent& key, el::tx::Tx& tx);
  // Select all, and the copy shortcut, which stops the route for the selection's copy (see
  // `records::Keys::RouteThen`).
  static bool route_selection_key(RuntimeCore& rt, const records::KeyRoute& route);
  // The context-menu key and Shift+F10, after select all and copy found nothing to do.
  static bool route_menu_key(RuntimeCore& rt, const records::KeyRoute& route, el::tx::Tx& tx);
  // The route's last steps: page keys scroll, Escape leaves an open playground's panel.
  static bool finish_key_route(RuntimeCore& rt, const records::KeyRoute& route, el::tx::Tx& tx);
  // Runs the focused node's press handler, as Space or Return activating it does.
  static void press_focused(RuntimeCore& rt, std::uint32_t node, el::tx::Tx& tx);
  static bool scroll_by_page_key(RuntimeCore& rt, const records::KeyRoute& route);

  // --- What an edit copies or cuts (edit_copy.cpp).
  // The markup of a field's selection, read before an edit that may copy or cut it: none for a
  // secure field or an empty selection.
  static std::optional<SecretString> selection_markup(const el::InputSpec& input, const edit::TextEdit& editor);
  // Queues the clipboard write of a copy or cut: its text, with the selection's markup beside it
  // unless the turn already wrote rich content.
  static void queue_copy(el::tx::Tx& tx, std::string_view text, std::optional<SecretString> markup);
};

}  // namespace kivra::runtime
