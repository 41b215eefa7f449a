#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The steps of the runtime's frame/ room, over the runtime they are handed.
struct FrameSteps {
  // --- The post-layout frame pass: the clock and the scene's time, departed nodes swept, the
  // Per node, whether it is unseen (nearly transparent, or neither it nor a descendant was
  // visible in the last paint); empty unless unseen presence is on and the last paint covered
  // every node.
  static std::vector<std::uint8_t> unseen_mask(const RuntimeCore& rt);
  // Removes the nodes that left the scene, with their per-node lists, and remaps the indexes.
  static void sweep_departed(RuntimeCore& rt);

  // --- The frame loop.
  static bool dispatch_to_handlers(RuntimeCore& rt, const action::Action& action, el::tx::Tx& frame_tx);
  static int idle_tick(RuntimeCore& rt);

  // --- Commit bookkeeping (commit/leaving_text.cpp, commit/bookkeeping.cpp).
  // Hides again the secret a node kept at `at` showed as it left, and lays it out for its last box.
  // Arms the press-and-hold timer for the held press on `key`.
  static void schedule_drag_repeat(RuntimeCore& rt, std::string_view key, std::uint64_t seconds, std::uint32_t nanos);

  // --- Turned nodes, as the last paint turned them. Whether the window point (points) lies on
  // the node whose unturned box is `box`: the plain box test when the node has no turn.
  // How far a scroll container's content reaches past its box, horizontally and vertically;
  // negative when the content is smaller.
  static double scroll_extent_x(const RuntimeCore& rt, std::uint32_t node);
  static double scroll_extent_y(const RuntimeCore& rt, std::uint32_t node);
  static RuntimeCore::ChildFacts child_facts(const RuntimeCore& rt, std::uint32_t node);
  // How far the direct child `child` reaches past the container's top.
  static double reach_down(const RuntimeCore& rt, std::uint32_t node, std::uint32_t child);
  // The first live direct child of `node` that is a growth stack.
  static std::optional<std::uint32_t> first_stack_child(const RuntimeCore& rt, std::uint32_t node);
  // The child whose bottom is the content's bottom: the stack child, else the lowest live child.
  static std::optional<std::uint32_t> bottom_child(const RuntimeCore& rt, std::uint32_t node);
  // How far the child `bottom` is presented below where it is laid out, with the line the
  // container's bottom is drawn at; none while it is not presented.
  static std::optional<double> presented_drop(const RuntimeCore& rt, std::uint32_t node, std::uint32_t bottom, float line);
  // The vertical offset at which paint shows a pinned, bottom-following container; none for one
  // that is not pinned or whose bottom child is not presented.
  static std::optional<double> pinned_shown_offset(const RuntimeCore& rt, std::uint32_t node, float line);
  // Whether a direct child of `node` takes part in scrolling: in the scene and not leaving.
  static bool live_child(const RuntimeCore& rt, std::uint32_t child);
  // One scroll container's step with the facts of its children.
  static bool step_container(RuntimeCore& rt, std::uint32_t node, const RuntimeCore::ChildFacts& facts, float dt, float decay, float slack_time);
  // The vertical part of the step for one container with its vertical extent; `decay` is the
  // inertia's factor for `dt`.
  static bool step_vertical(RuntimeCore& rt, std::uint32_t node, types::ScrollState& state, const RuntimeCore::ChildFacts& facts, double extent, float dt,
      float decay, float slack_time);
  // The slack under the container's row stack after `slack_time` seconds; answers whether it
  // still moves.
  static bool step_slack(RuntimeCore& rt, std::uint32_t node, types::ScrollState& state, const RuntimeCore::ChildFacts& facts, float slack_time);
  // Finds the scroll containers again when the index does not describe the arena.
  static void index_scroll_containers(RuntimeCore& rt);
  // The scroll step's fast look at an indexed container's children: how far they reach along the
  // axes it scrolls (0 along the other) and the first row stack, reading the scene only about the
  // children that decided them (a row stack counted by its laid-out height only when it has no
  // record). The other facts are not filled in.
  static RuntimeCore::ChildFacts reach_of(RuntimeCore& rt, records::Scrolling::ScrollIndex::Container& container);

  // --- Wheel and gestures.
  // The begin of a wheel gesture.
  static void wheel_began(RuntimeCore& rt);
  // The elements under (x, y) that take the wheel, innermost first, stopping at a scroll container.
  static std::vector<std::string> wheel_targets(const RuntimeCore& rt, float x, float y);
  // Scrolls the container under (x, y) by the deltas on the gesture's locked axis.
  static void scroll_by_wheel(RuntimeCore& rt, std::uint64_t counter, float x, float y, float dx, float dy);
  // Offers a wheel event to the element at `path`: none when it or its handler is gone.
  static std::optional<bool> deliver_wheel(RuntimeCore& rt, std::string_view path, const input::canvas_input::WheelEvent& event, el::tx::Tx& tx);
  // Runs a queued wheel action: its owner, else the candidates innermost first, else the scroll.
  static bool run_wheel(RuntimeCore& rt, const action::Wheel& wheel, el::tx::Tx& frame_tx);
  static bool run_gesture(RuntimeCore& rt, const action::Gesture& gesture, el::tx::Tx& frame_tx);
  // The innermost scroll container under (x, y) that scrolls along the axis (0 vertical,
  // 1 horizontal, 2 either), by its drawn box.
  static std::optional<std::uint32_t> scroll_container_at(const RuntimeCore& rt, float x, float y, std::uint8_t axis);
  // A press held over content that scrolled is no click any more.
  static void cancel_press_for_scroll(RuntimeCore& rt, std::uint32_t container);
  // The scroll container for `query` along the given axes: the first node that answers to it (or
  // carries a text mark of that name) and is not leaving, or its nearest such ancestor.
  static std::optional<std::uint32_t> scroll_container_of(const RuntimeCore& rt, std::string_view query, bool horizontal, bool vertical);
  // Brings the element a reveal request names into view: vertically through as many passes as
  // virtual lists need to mount it, as a glide when `glide`, then horizontally at once.
  static void run_scroll_reveal(RuntimeCore& rt, const el::tx::ScrollReveal& request, bool glide);
  static RuntimeCore::RevealPass reveal_pass(RuntimeCore& rt, const std::optional<std::string>& scope, std::string_view key, std::uint8_t centre, bool first);

  // --- Scroll steps of the frame pass (reading and writing `scrolls`): the kept positions and
  static void capture_keeps(RuntimeCore& rt, el::tx::Tx& frame_tx);
  // After a rebuild: brings kept rows that the rebuild left unmounted back to where they were.
  static void restore_keeps(RuntimeCore& rt);
  // The automatic anchor rows of the scroll views that ask for one, in arena order of the views:
  // the first child painted across the visible top (descending while it starts above it).
  static std::vector<std::string> anchor_keys(const RuntimeCore& rt);
  static std::optional<std::uint32_t> choose_anchor(const RuntimeCore& rt, std::uint32_t container);
  static bool anchor_eligible(const RuntimeCore& rt, std::uint32_t container);
  // Drop the kept positions, respectively the reveals, of the scroll view at `container`.
  static void forget_keeps(RuntimeCore& rt, std::uint32_t container);
  static void forget_reveals(RuntimeCore& rt, std::uint32_t container);
  // Retention after layout: a kept position stays while its element is unmounted, its container
  // does not follow its bottom, or the element has not moved down past where it was kept.
  static bool keep_still_valid(const RuntimeCore& rt, const sticky::Keep& keep);
  // Drops the kept positions and reveals whose container's content no longer animates.
  static void keep_while_animating(RuntimeCore& rt);
  // Drops the kept positions that pin a stuck row once its growth has settled in a container
  // pinned to its bottom.
  static void forget_settled_stuck_rows(RuntimeCore& rt);
  // Whether a node at or below the key path `container` has a live position or size track, or is
  // a growth-list row still growing or shrinking.
  static bool animating_under(const RuntimeCore& rt, std::string_view container);
  // A reveal stays while its container glides, or while its content animates around the target.
  static bool reveal_still_needed(const RuntimeCore& rt, const sticky::Reveal& reveal);
  static bool reveal_target_in_container(const RuntimeCore& rt, const sticky::Reveal& reveal);
  static std::optional<RuntimeCore::VirtualRow> virtual_row_of(const RuntimeCore& rt, std::string_view list, std::string_view key);

  // --- Sticky rows.
  // Tells scroll watchers whose position, extent or size changed, once per change.
  static void run_scroll_watch(RuntimeCore& rt, bool frame_flag);
  // One anchoring and reveal iteration after a paint; answers whether it moved an offset.
  static bool anchor_and_reveal(RuntimeCore& rt);
  // Queues the at-end and far-from-end reports of scroll views whose answer changed.
  static void scroll_edges(RuntimeCore& rt);
  // The nearest ancestor that is a scroll view; none for a node outside every scroll view.
  static std::optional<std::uint32_t> scroll_container(const RuntimeCore& rt, std::uint32_t node);

  // --- Drawn boxes after the last paint: the resting-box table by node id (the last reported
  // Writes drawn rectangles into their bound sources; answers whether a change awaits a refresh.
  static bool publish_drawn_rects(RuntimeCore& rt);
  // Writes this frame's keyed elements on the rewind tape, when a handler handed one over.
  static void record_rewind(RuntimeCore& rt);
  // Reports drawn rectangles that moved while nothing they hang from moves; answers whether it
  // queued a report.
  static bool watch_resting_boxes(RuntimeCore& rt);

  // --- Live values between commits: the subscriptions of the mounted nodes' sources to this
  static void action_pass(RuntimeCore& rt, el::tx::Tx& frame_tx, std::vector<action::DragOutEnd> finished, RuntimeCore::PassResult& pass);
  static void commit_decision(RuntimeCore& rt, el::tx::Tx& frame_tx, RuntimeCore::PassResult& pass);
  // After the commit decision: reveal rows, the caret reveal, bottom pins, pages and offsets.
  static void scroll_requests(RuntimeCore& rt, el::tx::Tx& frame_tx, bool hover_seen);
  // Its steps, in order: the reveal batch with the caret reveal, bottom pins, page requests and
  // offset requests, on the nodes' scroll states.
  static void run_reveal_batch(RuntimeCore& rt, const el::tx::Tx& frame_tx, bool requests, bool caret);
  static void pin_to_bottoms(RuntimeCore& rt, const std::vector<el::tx::KeyedScroll>& pins, bool glide_allowed);
  static void run_page_requests(RuntimeCore& rt, const std::vector<el::tx::PageRequest>& pages);
  static void run_offset_requests(RuntimeCore& rt, const std::vector<el::tx::ScrollRequest>& offsets, bool glide_allowed);
  static bool reveal_along_axis(RuntimeCore& rt, std::uint32_t node, const Rect& rect, bool horizontal, bool use_margin);
  static std::optional<std::uint32_t> vertical_scroller_at(const RuntimeCore& rt, std::uint32_t node);
  // The scroll state of the node at `node`, if it scrolls.
  static types::ScrollState* scroll_state_at(RuntimeCore& rt, std::uint32_t node);
  // dispatch_to_handlers by concern: each runs the actions of its own kinds and answers false
  // for any other.
  static bool dispatch_focus_action(RuntimeCore& rt, const action::Action& action, el::tx::Tx& frame_tx);
  static bool dispatch_pointer_action(RuntimeCore& rt, const action::Action& action, el::tx::Tx& frame_tx);
  static bool dispatch_text_action(RuntimeCore& rt, const action::Action& action, el::tx::Tx& frame_tx);
  static bool dispatch_key_action(RuntimeCore& rt, const action::Action& action, el::tx::Tx& frame_tx);
  static bool dispatch_watch_action(RuntimeCore& rt, const action::Action& action, el::tx::Tx& frame_tx);
  static bool dispatch_drag_action(RuntimeCore& rt, const action::Action& action, el::tx::Tx& frame_tx);
  // The handlers of the live, not leaving, node of key `path`.
  static const el::handler_set::Handlers* live_handlers_at(const RuntimeCore& rt, std::string_view path);
  static const el::handler_set::RareHandlers* live_rare_handlers_at(const RuntimeCore& rt, std::string_view path);
  // A handler's transaction merged into the frame's; answers whether state changed.
  static bool finish_handler_turn(RuntimeCore& rt, el::tx::Tx& frame_tx, el::tx::Tx& tx, bool result, bool named);
  static void log_action_line(RuntimeCore& rt, std::string_view word, std::string_view key);
  static bool virtual_settle(RuntimeCore& rt);
  static void commit_now(RuntimeCore& rt, el::tx::Tx& frame_tx, RuntimeCore::PassResult& pass, bool rebuild_mark, bool relayout_mark, bool moved_reads,
      bool virtual_wants);
  static void commit_with(RuntimeCore& rt, el::tx::Tx& frame_tx, std::uint16_t commit_reasons);
  static void clock_phase(RuntimeCore& rt, double length, double motion_part, double rest_part);
  static std::optional<std::uint32_t> node_at_path(const RuntimeCore& rt, std::string_view path);
};

}  // namespace kivra::runtime
