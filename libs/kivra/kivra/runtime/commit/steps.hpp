#pragma once

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

// The steps of the runtime's commit/ room, over the runtime they are handed.
struct CommitSteps {
  // --- Rebuild and commit.
  static BuiltTree build_view(RuntimeCore& rt, el::El root, bool committing = true);
  // The end of a commit: the previous node list's remaining nodes are dropped and its emptied
  // storage becomes the spare list, as the previous tree's does; the summary replaces the last
  // one.
  static void install_tree(RuntimeCore& rt, RuntimeCore::CommitResult result);
  // Whether the tree a build made is the committed one over again: the same paths, parents and
  // elements, with nothing pending that a commit would start (a step option, a key reset, a
  // flight, a virtual list, a memoised run, a relayout). Such a build changes nothing a commit
  // would make, and is kept out of the commit: the committed tree, the arena and its layout, and
  // with them the last paint, stand.
  static bool built_as_committed(const RuntimeCore& rt, const BuiltTree& tree);
  static bool commit_is_plain(const RuntimeCore& rt, const BuiltTree& tree);
  // The arena's generation and the layout window as a commit made now would leave them.
  static records::Commit::CommittedFrame committed_frame_now(const RuntimeCore& rt);

  // --- Paint.
  // The glyphs of the node's laid-out text in `colour`, inside the content clip.
  // Commit: whether a paired node shows as it did, the key resets, the presence and property
  // sync of a node that changed, and the exit of one that is gone (true: kept while it leaves).
  static bool commit_unchanged(const RuntimeCore& rt, const types::Node& old, const types::Node& now, const el::El& then, const el::El& element);
  static void reset_keys_of(RuntimeCore& rt);
  static void sync_presence(RuntimeCore& rt, std::uint32_t node, const types::Node* before, const el::El* then, const StepContext& step,
      bool instant_all);
  // Step 7 of sync_presence: the element's properties handed to the scene for the node `id`, at
  // once when `instant`, else animated on `spring` where they changed from `then`'s.
  static void sync_properties(RuntimeCore& rt, types::NodeId id, const el::El& e, const el::El* then, bool instant,
                              std::pair<float, float> spring);
  static bool exit_node(RuntimeCore& rt, types::Node& gone, const StepContext& step, bool first_or_forced);
  static void find_clean_spans(RuntimeCore& rt, const std::vector<types::Node>& old);
  // Where the nodes an animation track moves stood in `old`, in order, into the apply scratch's
  // `moving_old`: false when a track's node is not found there, which then counts in every run.
  static bool place_moving_nodes(RuntimeCore& rt, const std::vector<types::Node>& old);
  // Every committed scroll container has its state: new ones start at rest, a resized viewport
  // lands its slack again, and the step may pin followers again or ask for a follow-up scroll.
  static void commit_scroll_states(RuntimeCore& rt, const StepContext& step);

  // --- Layout: the retained layout store and, per arena node, its slot, its layout fields and
  static layout_pass::Window layout_window(const RuntimeCore& rt);
  // The layout pass and the measurement step over the committed arena.
  static layout_pass::PassReport compute_layout(RuntimeCore& rt);
  // The records a layout pass writes through its arena scene.
  static ArenaScene::Writes scene_writes(RuntimeCore& rt);

  // --- Node arena and indexes.
  static void give_back_elements(RuntimeCore& rt, BuiltTree& tree);

  // --- Leaving texts. Beside `leaving_elements`, by id: the text a kept leaving node was last
  // laid out to, how it was cut and its text insets (left, top, right, bottom, points), so that
  // its text shows where and as it was through its exit. Renewed by each commit, dropped by the
  // sweep with the node.
  // Keeps the text of a node the commit keeps while it leaves: from its old position, or, when
  // it was leaving already, its entry of the last commit.
  static void keep_leaving_text(RuntimeCore& rt, types::NodeId id, std::optional<std::size_t> old_position, std::vector<records::Presence::LeavingText>& was_leaving);

  // --- Commit bookkeeping (commit/leaving_text.cpp, commit/bookkeeping.cpp).
  // Hides again the secret a node kept at `at` showed as it left, and lays it out for its last box.
  static void conceal_leaving_text(RuntimeCore& rt, std::uint32_t at);
  // Drops the key paths whose ids name no node and no state that outlives one.
  static void trim_key_ids(RuntimeCore& rt);
  // Paint's per-node layer caches follow the committed tree: emptied when no node is a cached
  // root, else kept only for nodes the scene still holds.
  static void trim_paint_caches(RuntimeCore& rt);

  // --- Turned nodes, as the last paint turned them. Whether the window point (points) lies on
  // the node whose unturned box is `box`: the plain box test when the node has no turn.
  // The measure walk of a build pass: every virtual list of the view gets its window, and only
  // the rows of the window are mounted. The pass count runs over one rebuild; from the ninth pass
  // on every row is mounted, which ends the repetition.
  static void measure_virtuals(RuntimeCore& rt, el::El& root);
  // One row of a list fed by a row source, keyed by its row key, its inner keys repaired.
  static el::El build_virtual_row(RuntimeCore& rt, const el::virtual_rows::RowSource& source, std::string_view list_path,
      const el::virtual_list::VirtualList& list, std::size_t index);
  // Keeps the inputs of a row that is not mounted, by their full key paths.
  static void collect_row_inputs(RuntimeCore& rt, const el::El& row, std::string_view list_path, std::size_t index);
  // Flattens a row element under the node at `parent` of `tree`, at the path held in `path`.
  static void flatten_row(RuntimeCore& rt, BuiltTree& tree, el::El&& row, std::string& path, std::uint32_t parent, bool parent_row,
      const memo_reuse::Inherit& inherit);
  // The rebuild's shortcut when only the scroll of lists fed by row sources changed: the lists
  // choose their windows again and only entering rows are built; the rest of the retained tree
  // moves into `out`. On NeedsFullBuild nothing moved.
  static RemountOutcome remount_virtuals(RuntimeCore& rt, BuiltTree& out);
  static void keep_for_remount_undo(RuntimeCore& rt);
  // After the commit's heights check: true, and the kept tree let go, when there is nothing to
  // undo or the heights hold; false once the commit's layout is taken back, the commit's own
  // unwinding doing the rest.
  static bool remount_heights_hold(RuntimeCore& rt, bool measured, std::vector<types::Node>& arena, BuiltTree& tree);
  // The moved elements go back into the kept retained tree, which becomes the retained tree again.
  static void give_back_remount(RuntimeCore& rt, BuiltTree& tree);
  // After layout: the measured heights of the mounted rows go into their lists, and an offset
  // follows the rows that grew above its anchor; true when some list's mounted rows leave part
  // of its viewport over unmounted rows, so that the build must run another pass.
  static bool record_row_heights(RuntimeCore& rt);

  // --- Key routing: who receives a key press, and what the framework does with it by itself.
  // Syncs every text input's edit model with the focus; during focus repair the built tree
  // stands in for the arena.
  static bool sync_inputs(RuntimeCore& rt);
  // Before the commit: carries focus, kept histories and an input drag over to the built tree;
  // answers whether the tree must be built again.
  static bool repair_before_commit(RuntimeCore& rt, const BuiltTree& tree);
  // Whether the focused text input's path and caret rectangle differ from the last report, which
  // they then replace; a caret that is gone (focus left the inputs) clears the report and is a
  // change too.
  static bool caret_change(RuntimeCore& rt, const BuiltTree& tree);
  // After the commit: each virtual list's focused row follows the focus, and a selection end
  // whose element moved to another path follows it there.
  static void repair_after_commit(RuntimeCore& rt);

  // --- Text selection over the mounted nodes.
  static void repair_selection(RuntimeCore& rt);
  // Stamps the span and the rows of a resolved selection and stores its ends as they now read;
  // a selection that does not resolve, or whose stamps changed, has its held rows dropped.
  static void refresh_selection(RuntimeCore& rt, bool reanchored);
  // What the virtual lists' anchors moved the offset of the nearest scroller at or above `at` by
  // in this commit.
  static double anchor_shift_above(const RuntimeCore& rt, std::uint32_t at);

  // --- Selection across virtual lists: ends in rows that are not mounted resolve to the row's
  static void repair_focused_rows(RuntimeCore& rt);
  // After a commit: a layer that went away gives back the focus saved when it opened (or none),
  // and a new one takes the focus in; whether the focus moved.
  static bool repair_focus_stack(RuntimeCore& rt);
  // After the focus stack: focus on a focus group itself moves to its first member that a click
  // or typing would focus (commit/group_focus.cpp); whether the focus moved.
  static bool focus_into_group(RuntimeCore& rt);
  // Whether the stored anchor end names a node of the arena.
  static bool selection_anchor(const RuntimeCore& rt);

  // --- Growth lists: the rows of each stack above grow on tracks of their own, by row node id;
  // the seconds the 1/240 s row steps have not used yet; and the string under which sticky keeps
  // ride a row.
  // The frame's growth: every growth element's own track, then every list's rows and slides by
  // `dt`, and the lifts they hand over moved into their scroller; true while anything moves.
  // The commit's side of the lists: rows and their tracks from the laid-out heights, the fold
  // window of a width change, and the scroll offset that takes the growth above the viewport.
  // `list_flags` is the union of the new list's node flags: without a row stack among them, no
  // node is visited.
  static void commit_growth_stacks(RuntimeCore& rt, const StepContext& step, bool first, std::uint32_t list_flags);
  // Rows the growth commit found jumped past others glide in the scene from where they showed.
  static void glide_reordered_rows(RuntimeCore& rt, const StepContext& step);

  // --- Rows that shrink and rows that lift while their stack commits. Rows whose shrink is hidden
  // above their stack while their bottom stays, by row id, with the row's key path; the rows of the
  // stack being committed that lift or hide, for the steps after the fold hold.
  // Each stack's steps after its fold hold: hidden rows' shares, lifted rows' keeps and rides, and
  // reveals of the stack moved to a last row that only now enters.
  static void commit_hidden_rows(RuntimeCore& rt, std::optional<std::uint32_t> scroller);
  static void commit_lifted_rows(RuntimeCore& rt, std::optional<std::uint32_t> scroller);
  // Holds the row under the pointer, or else the row a virtual list keeps in place, where it was
  // drawn while rows above it grow or fold on their tracks; `rows` is the stack's new row list.
  static void commit_fold_holds(RuntimeCore& rt, std::uint32_t stack_at, const types::Stack& stack, std::optional<std::uint32_t> scroller,
                                std::span<const std::uint64_t> rows, const el::virtual_list::VirtualList* list);
  static void reveal_entering_last_row(RuntimeCore& rt, std::uint32_t stack, std::optional<std::uint32_t> scroller, std::optional<std::uint32_t> last);
  // The height a live or streaming text row shows below its laid-out one while its last line
  // fills; 0 for any other row.
  static float stream_lag_of(const RuntimeCore& rt, std::uint32_t row);

  // --- What kinds of elements the committed tree holds, set by every commit that lands, so that
  // paint opens its hover-group and cached-layer passes without looking at every element each
  // frame. A commit taken back leaves the flags of the tree it gives back.
  // Whether a secret the old tree showed concealed shows in full in the new one (the old nodes'
  // ids that concealed one, sorted, kept between commits for their storage).
  static bool secret_revealed(RuntimeCore& rt, const std::vector<types::Node>& old);

  // --- Content slides. The node pass notes each row's first child that moved inside its row; once
  // the growth step has set the rows' tracks, the moves are handed to the rows' lists, and a move a
  // slide takes lands in the scene at once, since paint shows the slide instead.
  static void note_content_slide(RuntimeCore& rt, std::uint32_t node, float shown_y, const kivra_motion::scene::Rect& frame);
  static void follow_content_slides(RuntimeCore& rt);

  // --- Element flights and the node paint order.
  static std::vector<RuntimeCore::MatchedEntry> begin_commit_flights(RuntimeCore& rt);
  static RuntimeCore::FlyOn fly_on(RuntimeCore& rt, const types::Node& node, const types::Node* before, const kivra_motion::scene::Rect& frame);
  static void match_elements(RuntimeCore& rt, const std::vector<RuntimeCore::MatchedEntry>& entries, std::span<const types::Node> old,
      std::span<const types::Inh> painted, bool first_commit, const StepContext& step);
  static void end_commit_flights(RuntimeCore& rt);
  // The frame pass keeps the flights whose travel still runs or whose node leaves, and orders
  // the nodes again when a flight ended or the arena changed.
  static void retain_flights(RuntimeCore& rt, bool arena_changed);

  // --- Live values between commits: the subscriptions of the mounted nodes' sources to this
  // Flattens the committed tree into the layout store, in post-order.
  static void flatten_layout(RuntimeCore& rt);
  // apply's smaller steps: what the view handed over (its flags, time scale and reduced motion),
  // the accessibility plan's element facts by the old arena (taken out first, so that a commit
  // that stops half way leaves none), and the window's height where it fits its content.
  static void take_view_settings(RuntimeCore& rt, const BuiltTree& tree, const StepContext& step);
  static std::vector<std::uint32_t> take_a11y_facts(RuntimeCore& rt, std::size_t old_count);
  static void fit_content_height(RuntimeCore& rt, const StepContext& step, bool first);
  static std::uint32_t make_node_list(RuntimeCore& rt, RuntimeCore::CommitRestore& restore, std::size_t spare_placeholders, std::size_t& made,
      std::size_t& runs_filled);
  static const std::vector<types::Inh>& place_committed_boxes(RuntimeCore& rt);
  static void mark_unseen_presence(RuntimeCore& rt, const std::vector<types::Node>& old, bool first);
  static void run_node_pass(RuntimeCore& rt, const std::vector<types::Node>& old, const StepContext& step, bool instant_all,
      const std::vector<std::uint32_t>& a11y_facts_of, std::vector<std::uint32_t>& a11y_facts_now);
  static void retire_old_nodes(RuntimeCore& rt, std::vector<types::Node>& old, const StepContext& step, std::size_t kept_from,
      std::uint32_t arena_flags, std::vector<std::pair<types::NodeId, el::El>>& was_leaving,
      std::vector<records::Presence::LeavingText>& was_leaving_texts);
  static void finish_commit(RuntimeCore& rt, std::size_t kept_from, std::vector<std::uint32_t>& a11y_facts_now, bool measured);
};

}  // namespace kivra::runtime
