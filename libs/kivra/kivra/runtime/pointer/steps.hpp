#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The steps of the runtime's pointer/ room, over the runtime they are handed.
struct PointerSteps {
  // --- Turned nodes, as the last paint turned them. Whether the window point (points) lies on
  // the node whose unturned box is `box`: the plain box test when the node has no turn.
  static bool hit_contains_turned(const RuntimeCore& rt, types::NodeId id, const Rect& box, float x, float y);
  // A rectangle in the node's own points as it shows through its turn, clipped by it.
  static Rect turned_bounds(const RuntimeCore& rt, types::NodeId id, const Rect& rect);

  // --- Hit testing, over the regions the last paint recorded.
  static bool hit_contains(const RuntimeCore& rt, std::uint32_t node, float x, float y);
  static std::optional<std::uint32_t> hit_target(const RuntimeCore& rt, float x, float y);
  static std::optional<std::uint32_t> text_input_target(const RuntimeCore& rt, std::uint32_t node, bool& found);
  static std::optional<std::pair<std::uint32_t, std::string_view>> help_at(const RuntimeCore& rt, float x, float y);

  // --- Pointer press, move and release, in window points.
  static void release_primary(RuntimeCore& rt, float x, float y);
  // The secondary button. Its target is the nearest element under the point with a
  // secondary-press handler or a secondary link handler and a link there, else selectable text;
  // the release over the same target (and link) queues the element's secondary press or the
  // link's secondary action or, for selectable text, opens the selection menu.
  static std::optional<std::string> secondary_target(const RuntimeCore& rt, float x, float y);
  // What a secondary release over the element the press addressed asks for.
  static void decide_secondary(RuntimeCore& rt, const std::string& key, std::optional<std::size_t> link, float x, float y);
  static void refresh_hover(RuntimeCore& rt);
  // Ends the held press at its kept release's point; nothing when no release is kept.
  static void end_held_press(RuntimeCore& rt);
  // Ends a session nobody took as cancelled.
  static void cancel_drag_out_session(RuntimeCore& rt);
  // Starts a drag-out when the press moved past its threshold; answers whether one started.
  static bool try_drag_out(RuntimeCore& rt, float x, float y);
  static void queue_drag(RuntimeCore& rt, std::uint32_t node, std::uint8_t phase, float x, float y, std::uint8_t flag);

  // --- Links, the hover and drop targets, the routing filters and help tracking.
  static bool note_link_states(RuntimeCore& rt);
  // The hoverable node under the stored pointer with the longest key, the later on a tie.
  static std::optional<std::uint32_t> hover_target_pick(const RuntimeCore& rt);
  static std::optional<RuntimeCore::DropChoice> drop_candidate(const RuntimeCore& rt, std::uint32_t node, const std::vector<std::filesystem::path>& paths);
  // Key-release routing beyond the focus chain: a shown node in scope with a key-release handler
  // that is not chosen yet.
  static bool key_up_candidate(const RuntimeCore& rt, std::uint32_t node, const std::vector<std::uint32_t>& chosen);
  // A press on a "textbox" forwards focus to the one input under it that passes this.
  static bool textbox_candidate(const RuntimeCore& rt, std::uint32_t node, std::uint32_t hit);
  // Whether a text input may take focus: it asked to be focusable or edits text bound to the
  // state, and it can take focus now.
  static bool input_takes_focus(const RuntimeCore& rt, std::uint32_t node);
  // Whether a registered editor is used by no element any more.
  static bool free_editor(const RuntimeCore& rt, std::string_view key, const edit::TextEdit& editor);

  // --- Element flights and the node paint order.
  static void release_fold_holds(RuntimeCore& rt);

  // --- Hover and interaction states.
  static bool update_hover(RuntimeCore& rt, float x, float y);
  // The hovered set (and with `targets` the hover target) for the node under the pointer.
  static bool hover_update(RuntimeCore& rt, std::optional<std::uint32_t> hit, bool targets);
  static bool interaction_states_now(RuntimeCore& rt);
  // Moves the node's hover or press amount toward `on` unless it already heads there; true when
  // it set off.
  static bool retarget_amount(RuntimeCore& rt, std::uint32_t node, std::uint16_t property, bool on);
  // A node that leaves the tree: a hovered one hears its hover end.
  static void forget_hover(RuntimeCore& rt, const types::Node& n);
  static void report_hover(RuntimeCore& rt, const std::string& key, bool on);
  static std::optional<std::uint32_t> hover_node(const RuntimeCore& rt, std::string_view key);
  static std::optional<std::uint32_t> hovered_group(const RuntimeCore& rt);
  static void due_flips(RuntimeCore& rt);
  static bool drop_visible(const RuntimeCore& rt, std::uint32_t node);
  static std::optional<RuntimeCore::DropFound> find_drop_target(const RuntimeCore& rt, const std::vector<std::string>& paths, std::optional<action::Point> point);
  // Answers whether the move queued an action.
  static bool file_drag_moved(RuntimeCore& rt, std::optional<action::Point> point);
  // Tells the drop hover handlers that the drag left the last target and entered the new one.
  static bool file_drag_hover(RuntimeCore& rt, std::optional<std::pair<std::string, bool>> target, std::optional<action::Point> point,
      el::tx::Tx& tx);
  static bool file_drag_move(RuntimeCore& rt, const std::vector<std::string>& paths, std::optional<action::Point> point, el::tx::Tx& tx);
  static bool run_file_drag(RuntimeCore& rt, const action::FileDrag& drag, el::tx::Tx& tx);
};

}  // namespace kivra::runtime
