#pragma once
// The runtime of one window or overlay: it owns the window's state, its retained node arena and
// everything that lives between two frames, and is reached through its entry points. All of its
// algorithms live in `RuntimeCore`, which reaches the state through `States`; `Runtime<S>` only
// holds the typed state and view, so adding a window type adds no algorithm code.

#include "kivra/runtime/records/basis.hpp"
#include "kivra/runtime/records/window.hpp"
#include "kivra/runtime/records/requests.hpp"
#include "kivra/runtime/records/clock.hpp"
#include "kivra/runtime/records/frame.hpp"
#include "kivra/runtime/records/commit.hpp"
#include "kivra/runtime/records/arena.hpp"
#include "kivra/runtime/records/layout.hpp"
#include "kivra/runtime/records/reads.hpp"
#include "kivra/runtime/records/paint.hpp"
#include "kivra/runtime/records/presence.hpp"
#include "kivra/runtime/records/motion.hpp"
#include "kivra/runtime/records/growth.hpp"
#include "kivra/runtime/records/flight.hpp"
#include "kivra/runtime/records/virtual_rows.hpp"
#include "kivra/runtime/records/scrolling.hpp"
#include "kivra/runtime/records/focus.hpp"
#include "kivra/runtime/records/keys.hpp"
#include "kivra/runtime/records/selection.hpp"
#include "kivra/runtime/records/pointer.hpp"
#include "kivra/runtime/records/hover.hpp"
#include "kivra/runtime/records/file_drag.hpp"
#include "kivra/runtime/records/accessibility.hpp"
#include "kivra/runtime/records/listing.hpp"
#include "kivra/runtime/records/tooling.hpp"
#include "kivra/runtime/records/live.hpp"

namespace kivra::runtime {

class RuntimeCore {
 public:
  RuntimeCore(states::States states, Config config);
  RuntimeCore(RuntimeCore&&) noexcept;
  RuntimeCore& operator=(RuntimeCore&&) = delete;
  RuntimeCore(const RuntimeCore&) = delete;
  virtual ~RuntimeCore();

  states::States& states() { return states_; }

  // The window's state, one record per concern (kivra/runtime/records/).
  records::Window& window() { return window_; }
  const records::Window& window() const { return window_; }
  records::Requests& requests() { return requests_; }
  const records::Requests& requests() const { return requests_; }
  records::Clock& clock() { return clock_; }
  const records::Clock& clock() const { return clock_; }
  records::Frame& frame() { return frame_; }
  const records::Frame& frame() const { return frame_; }
  records::Commit& commit() { return commit_; }
  const records::Commit& commit() const { return commit_; }
  records::Arena& arena() { return arena_; }
  const records::Arena& arena() const { return arena_; }
  records::Layout& layout() { return layout_; }
  const records::Layout& layout() const { return layout_; }
  records::Reads& reads() { return reads_; }
  const records::Reads& reads() const { return reads_; }
  records::Paint& paint() { return paint_; }
  const records::Paint& paint() const { return paint_; }
  records::Presence& presence() { return presence_; }
  const records::Presence& presence() const { return presence_; }
  records::Motion& motion() { return motion_; }
  const records::Motion& motion() const { return motion_; }
  records::Growth& growth() { return growth_; }
  const records::Growth& growth() const { return growth_; }
  records::Flight& flight() { return flight_; }
  const records::Flight& flight() const { return flight_; }
  records::VirtualRows& virtual_rows() { return virtual_rows_; }
  const records::VirtualRows& virtual_rows() const { return virtual_rows_; }
  records::Scrolling& scrolling() { return scrolling_; }
  const records::Scrolling& scrolling() const { return scrolling_; }
  records::Focus& focus() { return focus_; }
  const records::Focus& focus() const { return focus_; }
  records::Keys& keys() { return keys_; }
  const records::Keys& keys() const { return keys_; }
  records::Selection& selection() { return selection_; }
  const records::Selection& selection() const { return selection_; }
  records::Pointer& pointer() { return pointer_; }
  const records::Pointer& pointer() const { return pointer_; }
  records::Hover& hover() { return hover_; }
  const records::Hover& hover() const { return hover_; }
  records::FileDrag& file_drag() { return file_drag_; }
  const records::FileDrag& file_drag() const { return file_drag_; }
  records::Accessibility& accessibility() { return accessibility_; }
  const records::Accessibility& accessibility() const { return accessibility_; }
  records::Listing& listing() { return listing_; }
  const records::Listing& listing() const { return listing_; }
  records::Tooling& tooling() { return tooling_; }
  const records::Tooling& tooling() const { return tooling_; }
  records::Live& live() { return live_; }
  const records::Live& live() const { return live_; }

  // --- Transactions and entry points.
  el::tx::Tx new_tx() const;
  // Runs the closure in a fresh transaction, serves its window requests and merges the rest into
  // the pending transaction. Answers whether the window must be rebuilt.
  bool run_with_tx(StateClosure closure);
  void window_focus_changed(bool focused);
  // Applies one input event of the window at (x, y) points.
  void apply_input(const input::InputEvent& event, float x, float y);
  // Keyboard input. The runtime's modifier state follows every physical record; a physical
  // Escape press, or an Escape key, while an element is dragged ends the drag and is consumed.
  void note_physical_input(const input::physical_input::PhysicalInput& input);
  void queue_physical_input(const input::physical_input::PhysicalInput& input);
  void queue_physical_key(const input::physical_input::PhysicalInput& input, Rc<const edit::keys::KeyEvent> event,
                          std::uint32_t value, std::optional<action::KeyAnswer> answer,
                          std::optional<std::string> logical = std::nullopt);
  // A key press without its physical record; `repeat` skips the drag check.
  void queue_key(Rc<const edit::keys::KeyEvent> event, bool repeat);
  // Fn transitions the window layer collected since its last turn, with the current modifiers.
  void feed_fn_states(const std::vector<bool>& states);
  // Whether the focused element edits secure text: the window keeps the keyboard to itself then.
  bool focused_input_secure() const;
  void drop_files(std::vector<std::string> paths, action::Point at);
  void file_drag_left();
  std::optional<FileDialogRequest> take_file_dialog_request();
  void push_action(std::string picked_path);
  std::expected<void, file_dialog::FileDialogError> answer_file_dialog(std::optional<std::string> answer);
  bool drain_inbox(Inbox& inbox);
  void set_accent_colors(const std::array<color::Color, 4>& colors);
  // Input dismisses the tool tip until the pointer finds another help target.
  void clear_help();
  void cancel_pointer();
  // Ends an element drag in progress with a cancelled `Up`; answers whether it ended one.
  bool cancel_drag();

  // --- Event log and wakes.
  // Keeps the line while event logging is on, and notes it in a recorded motion trace.
  void log_event(std::string line);
  // Whether a line would go anywhere: callers format only then.
  bool logging() const { return tooling_.event_logging || motion_.scene.trace.has_value(); }
  void schedule_wakes(std::vector<el::tx::Duration>& delays, double at);
  void schedule_wakes(std::vector<std::chrono::nanoseconds>& delays, double at);

  // --- Rebuild and commit.
  // Turns the current state into a new node arena (Part of every commit).
  void rebuild(const el::tx::Tx& frame_tx);
  // Rebuilds because a virtual list's window must change after a scroll.
  void rebuild_windows();
  el::El run_view();
  // Builds the view inside a build context holding the seen boxes; the reads it made go to `reads`.
  // A build that is only measured (`committing` clear) leaves the old tree exactly as it was.
  BuiltTree build_reading(std::vector<layout_read::LayoutRead>& reads, bool committing = true);
  // After a commit: builds and commits again while the view's reads moved, at most twice.
  void settle_layout_reads(const el::tx::Tx& frame_tx, std::vector<layout_read::LayoutRead> reads);
  BuiltTree build_view(el::El root, bool committing = true);
  void apply(BuiltTree tree, const el::tx::Tx& frame_tx);
  using CommitSummary = records::Commit::CommitSummary;
  // What a commit hands its tree installation, once the new arena is in place.
  struct CommitResult {
    std::vector<types::Node> old;  // the previous list, the nodes of moved runs taken out
    bool all_survived = false;     // every old node lives on in the new arena
    CommitSummary summary;
  };
  // The end of a commit: the previous node list's remaining nodes are dropped and its emptied
  // storage becomes the spare list, as the previous tree's does; the summary replaces the last
  // one.
  void install_tree(CommitResult result);

  // --- Paint.
  // Builds this frame's display list from the committed node list into `display`; the frame
  // pass calls it once a frame, and the renderer reads `display.draws`.
  void build_paint();
  // Paint's growth pre-pass: the rows of each growth list are drawn at the heights their tracks
  // show, each one below the shown heights of the rows above it.
  void paint_growth_rows(paint::Scratch& sc) const;
  // After the walk: the help regions from the walk's candidates, the tool tip's target under the
  // pointer, and its bubble above everything once its delay has passed.
  void build_help_regions();
  void track_tooltip();
  void paint_tooltip();
  const std::vector<render::Instance>& draw_list() const { return paint_.display.draws; }
  // The media elements' native surfaces, placed in the draw list by their orders.
  const std::vector<render::SurfaceDraw>& surface_draws() const { return paint_.display.surfaces; }
  // Hover groups: fills each node's hover progress and the groups' translucent-child flags;
  // answers whether any node is a group. A group member's opacity is multiplied by its mix.
  bool hover_groups(std::uint32_t count);
  float group_mix(std::uint32_t node) const;
  // Cached layers: the marks pre-pass (answers the environment key), the settling of a cached
  // root's entry, and the layers the renderer kept at its last prepare.
  std::uint64_t cache_marks(std::uint32_t count);
  void settle_cached_root(types::NodeId id, float raster, bool dirty);
  void note_retained_layers() { paint_.paint_scratch.caches.note_retained(paint_resources().retained_layer_keys); }
  // Appends the node's shape, image, icon or text to the draw list.
  void paint_content(std::uint32_t node, const content::ContentArgs& args);
  // The glyphs of the node's laid-out text in `colour`, inside the content clip.
  // Commit: whether a paired node shows as it did, the key resets, the presence and property
  // sync of a node that changed, and the exit of one that is gone (true: kept while it leaves).
  bool commit_unchanged(const types::Node& old, const types::Node& now, const el::El& then, const el::El& element) const;
  void reset_keys_of();
  void sync_presence(std::uint32_t node, const types::Node* before, const el::El* then, const StepContext& step,
                     bool instant_all);
  bool exit_node(types::Node& gone, const StepContext& step, bool first_or_forced);
  void find_clean_spans(const std::vector<types::Node>& old);
  // Every committed scroll container has its state: new ones start at rest, a resized viewport
  // lands its slack again, and the step may pin followers again or ask for a follow-up scroll.
  void commit_scroll_states(const StepContext& step);
  void paint_text(std::uint32_t node, const content::ContentArgs& args, const color::Color& colour);
  // How much of a revealing text's glyph at `offset` shows now (0 hidden, 1 whole).
  float reveal_factor(const word_reveal::RevealState& reveal, std::uint64_t offset);
  // The caret of a text input at `node` painted with `args`: the rectangle content painting draws
  // (device pixels) and the one the input method is told (points), as x, y, width, height. False
  // when the node has no laid-out text or no input.
  bool input_caret_of(std::uint32_t node, const content::ContentArgs& args, render::Vec4& drawn, render::Vec4& ime);
  // A text's chips, span decorations, highlights and strikes, then its chips' icons; the layout's
  // origin lands at the text's origin, off the grid as its glyphs are, and its lengths are scaled
  // by z. The ranges of an elided text are
  // carried over to the shortened text its layout shows.
  void paint_decorations(const el::text_spec::TextSpec& spec, const text::Layout& layout, const color::Color& colour,
                         const content::TextOrigin& origin, float z, float s, const render::Vec4& clip,
                         const content::ContentArgs& args,
                         const links::LinkFx& fx, const std::optional<text_layout::Elision>& cut,
                         const word_reveal::RevealState* reveal = nullptr);
  // The placeholder of an empty input, at the text's origin.
  void paint_placeholder(const el::text_spec::TextSpec& spec, const el::InputRecord& input,
                         const content::ContentArgs& args, const content::TextOrigin& origin, float raster, float z,
                         float f);
  // The glyph atlas pages and retained layer keys the renderer reads with this frame's list.
  render::PaintResources& paint_resources();
  // The atlas quad of an icon rastered at `size` device pixels; none when it cannot be drawn.
  std::optional<blend::AtlasQuad> icon_quad(const text::icon::Icon& icon, std::uint32_t size, float x, float y) const;
  // A lookup of a node by its path through the path-to-id map and the node-id index.
  std::optional<std::uint32_t> find_path(std::string_view path) const;
  // The guard of the rebuild's second shortcut, the remount of virtual lists: the list tree test,
  // then every list in map order must fill its window widely, have a row source that agrees with
  // its row keys, be its own stack node inside a container that scrolls vertically alone, and hold
  // no other list under it.
  bool list_shortcut_test() const;

  // --- Exit masks: whether a node leaves with itself or an ancestor. The frame pass builds the
  // answer for every node before it paints and drops it once the frame's last reader ran.
  bool is_exiting(std::uint32_t node) const;
  void build_exit_mask();
  // Appends the key paths whose first node that is really there (not exiting, its whole chain in
  // the scene) waits before its hover changes, in input order.
  void hover_delay_filter(std::span<const std::string> paths, std::vector<std::string>& out) const;

  // --- The post-layout frame pass: the clock and the scene's time, departed nodes swept, the
  // exit mask, paint and the reasons the window needs further frames. Answers whether anything
  // asks for another frame.
  bool advance_frame(std::uint8_t flags, double dt);
  // Per node, whether it is unseen (nearly transparent, or neither it nor a descendant was
  // visible in the last paint); empty unless unseen presence is on and the last paint covered
  // every node.
  std::vector<std::uint8_t> unseen_mask() const;
  // Removes the nodes that left the scene, with their per-node lists, and remaps the indexes.
  void sweep_departed();

  // --- The frame loop.
  // Advances by the two parts of a frame's time, in sub-steps at wake times on the simulated
  // clock; answers whether another frame with motion is wanted.
  bool advance(double motion_delta, double rest_delta);
  // One frame: time, timers, hooks, the queued actions with the commits they need, the commit
  // decision and the frame pass.
  bool step(double length, double motion_part, double rest_part);
  // Runs one action against its element's handler and, while tracing, tells the tracker what the
  // user did; answers whether state changed.
  bool run_action(const action::Action& action, el::tx::Tx& frame_tx);
  bool dispatch_to_handlers(const action::Action& action, el::tx::Tx& frame_tx);
  // Between frames: the tick hook run without a frame (true: a frame is wanted), the wake
  // schedule brought up to date, and the main window's idle test (2: draw a frame now, 1: a
  // frame soon, 0: may sleep).
  bool tick();
  bool catch_up();
  int idle_tick();
  // The same busy test for an overlay's runtime, without ticking.
  bool is_idle() const;
  // Follows the thread's chosen font families; a change clears the memo cache and lays every
  // text out again.
  void follow_families();
  bool has_pending_work() const;
  // The wake-after durations the transactions collected: held back to the runtime's time now
  // (true; `catch_up` schedules them from there), or scheduled now (false).
  void defer_wakes(bool defer);
  // Whether the virtual list at `path` mounts other rows than its container's offset needs; false
  // while the list or its container is not in the arena or the container has no scroll state.
  bool virtual_window_stale(std::string_view path, const el::virtual_list::VirtualList& list) const;

  // --- The clock as the window host's pacing reads it.
  using time_point = records::Clock::time_point;
  std::optional<double> current_time(time_point now) const;
  std::optional<double> first_wake() const;
  bool rebuild_pending() const { return frame_.needs_rebuild; }

  // --- Window state and host values.
  // After each tick of the motion store: notes the tracks it changed in `animated_seen`.
  void note_animated_tracks();

  // --- Layout: the retained layout store and, per arena node, its slot, its layout fields and
  // its text laid out at the final width (none without text or a text system).
  void take_measured_layouts();
  layout_pass::Window layout_window() const;
  // The layout pass and the measurement step over the committed arena.
  layout_pass::PassReport compute_layout();
  std::optional<layout_pass::Measurement> measure();

  // --- Node arena and indexes.
  // The first node that answers to a keyed query: through the index while it describes the arena,
  // else by a scan.
  std::optional<std::uint32_t> first_keyed(std::string_view query) const;
  void give_back_elements(BuiltTree& tree);
  using ShownMark = records::Commit::ShownMark;

  // --- Layout reads and layout watches.
  using ReportedBoxes = records::Reads::ReportedBoxes;
  // The node's laid-out box; with `with_scroll`, where it shows once its scrolling ancestors'
  // offsets are applied.
  Rect read_box(std::uint32_t node, bool with_scroll) const;
  // The box a read key names in the arena: the first node that answers to it (through `index`
  // when given), else a text mark of that name; none for the selection key.
  std::optional<Rect> read_key_box(const key_index::KeyIndex* index, std::string_view key) const;
  // Whether a read's box moved since it was seen; on a change, or with `force`, the seen boxes
  // become the current ones. Without `reads` the runtime's own list is compared; a given list
  // becomes the runtime's.
  bool layout_reads_changed(std::optional<std::vector<layout_read::LayoutRead>> reads, bool force) {
    return layout_reads_changed(std::move(reads), nullptr, force);
  }
  // The same against `list` in place of the arena, when given.
  bool layout_reads_changed(std::optional<std::vector<layout_read::LayoutRead>> reads, const layout_read::NodeList* list,
                            bool force);
  // The box, key box and text mark reads over a given node list; anchors apply in the arena only.
  Rect read_box_in(std::span<const types::Node> list, std::uint32_t node, bool with_scroll) const;
  std::optional<Rect> read_key_box_in(std::span<const types::Node> list, const key_index::KeyIndex* index,
                                      std::string_view key) const;
  std::optional<std::pair<std::uint32_t, Rect>> text_mark_rect_in(std::span<const types::Node> list,
                                                                  const key_index::KeyIndex* index,
                                                                  std::string_view name) const;
  // Queues a watch action for each watched node whose box moved since it was last reported;
  // `quiet` only records the boxes. Answers whether anything was queued.
  bool queue_layout_reads(bool quiet, bool drawn);
  // Stores the window's screen origin; when it changed, drawn boxes are reported again and the
  // answer is true.
  bool set_screen_origin(float x, float y);
  // Before a view build: the seen boxes become the current boxes of their keys.
  void refresh_read_values();
  // The rectangles that cover the current text selection.
  std::vector<Rect> selection_rects() const;
  // The first text node with a mark that `name` names, and the mark's rectangle.
  std::optional<std::pair<std::uint32_t, Rect>> text_mark_rect(const key_index::KeyIndex* index, std::string_view name) const;

  // --- Turns, actions and time.
  // The element an arena node was committed from; none while the retained tree does not list
  // the arena (a commit stopped half way).
  const el::El* element_of(std::uint32_t node) const {
    return commit_.retained_tree.nodes.size() == arena_.nodes.size() ? &commit_.retained_tree.nodes[node].element() : nullptr;
  }
  // The element paint draws the arena node at `node` from: its committed one, or for a kept
  // leaving node the one it left with; none for a leaving node without one.
  const el::El* painted_element(std::uint32_t node) const;
  // --- Leaving texts. Beside `leaving_elements`, by id: the text a kept leaving node was last
  // laid out to, how it was cut and its text insets (left, top, right, bottom, points), so that
  // its text shows where and as it was through its exit. Renewed by each commit, dropped by the
  // sweep with the node.
  using LeavingText = records::Presence::LeavingText;
  // The laid-out text paint draws for the arena node at `node`: its own, or the one it left
  // with; no layout without text.
  struct PaintedText {
    const text::SharedLayout* layout = nullptr;
    std::optional<text_layout::Elision> elision;
    std::array<float, 4> insets{};
  };
  PaintedText painted_text(std::uint32_t node) const;
  // Keeps the text of a node the commit keeps while it leaves: from its old position, or, when
  // it was leaving already, its entry of the last commit.
  void keep_leaving_text(types::NodeId id, std::optional<std::size_t> old_position, std::vector<LeavingText>& was_leaving);
  // --- Commit bookkeeping (commit/leaving_text.cpp, commit/bookkeeping.cpp).
  // Hides again the secret a node kept at `at` showed as it left, and lays it out for its last box.
  void conceal_leaving_text(std::uint32_t at);
  // Drops the key paths whose ids name no node and no state that outlives one.
  void trim_key_ids();
  // Paint's per-node layer caches follow the committed tree: emptied when no node is a cached
  // root, else kept only for nodes the scene still holds.
  void trim_paint_caches();
  using SceneDeadline = records::Clock::SceneDeadline;
  using HeldPress = records::Pointer::HeldPress;
  // Arms the press-and-hold timer for the held press on `key`.
  void schedule_drag_repeat(std::string_view key, std::uint64_t seconds, std::uint32_t nanos);
  // --- Virtual-list windows and row reorder jumps.
  // Tells each virtual list whose visible rows changed, through one virtual-window action per
  // list (the newest range); true when any was queued.
  bool update_virtual_windows();
  // How far node `n` jumped as a row of its parent growth list at the last commit (the list's
  // stack keeps the jumps); 0 when it did not.
  float row_jump(std::uint32_t n) const;
  // --- Turned nodes, as the last paint turned them. Whether the window point (points) lies on
  // the node whose unturned box is `box`: the plain box test when the node has no turn.
  bool hit_contains_turned(types::NodeId id, const Rect& box, float x, float y) const;
  // A rectangle in the node's own points as it shows through its turn, clipped by it.
  Rect turned_bounds(types::NodeId id, const Rect& rect) const;
  // The measure walk of a build pass: every virtual list of the view gets its window, and only
  // the rows of the window are mounted. The pass count runs over one rebuild; from the ninth pass
  // on every row is mounted, which ends the repetition.
  void measure_virtuals(el::El& root);
  // One row of a list fed by a row source, keyed by its row key, its inner keys repaired.
  el::El build_virtual_row(const el::virtual_rows::RowSource& source, std::string_view list_path,
                           const el::virtual_list::VirtualList& list, std::size_t index);
  // Keeps the inputs of a row that is not mounted, by their full key paths.
  void collect_row_inputs(const el::El& row, std::string_view list_path, std::size_t index);
  // Flattens a row element under the node at `parent` of `tree`, at the path held in `path`.
  void flatten_row(BuiltTree& tree, el::El&& row, std::string& path, std::uint32_t parent, bool parent_row,
                   const memo_reuse::Inherit& inherit);
  // The rebuild's shortcut when only the scroll of lists fed by row sources changed: the lists
  // choose their windows again and only entering rows are built; the rest of the retained tree
  // moves into `out`. On NeedsFullBuild nothing moved.
  RemountOutcome remount_virtuals(BuiltTree& out);
  using RemountScratch = records::VirtualRows::RemountScratch;
  using RemountUndo = records::VirtualRows::RemountUndo;
  void keep_for_remount_undo();
  // After the commit's heights check: true, and the kept tree let go, when there is nothing to
  // undo or the heights hold; false once the commit's layout is taken back, the commit's own
  // unwinding doing the rest.
  bool remount_heights_hold(bool measured, std::vector<types::Node>& arena, BuiltTree& tree);
  // The moved elements go back into the kept retained tree, which becomes the retained tree again.
  void give_back_remount(BuiltTree& tree);
  // After layout: the measured heights of the mounted rows go into their lists, and an offset
  // follows the rows that grew above its anchor; true when some list's mounted rows leave part
  // of its viewport over unmounted rows, so that the build must run another pass.
  bool record_row_heights();
  // Advances every scroll state by `dt` seconds: touch momentum, inertia, glides and bottom
  // following, keeping each offset in range; with 0, after layout changes without time passing.
  // Answers whether anything still moves.
  bool step_scrolling(float dt);
  // How far a scroll container's content reaches past its box, horizontally and vertically;
  // negative when the content is smaller.
  double scroll_extent_x(std::uint32_t node) const;
  double scroll_extent_y(std::uint32_t node) const;
  // What the scroll step reads of a container's live direct children: how far they reach past
  // its left and top edges (0 without any; a row stack by its animated height), the lowest of
  // them (a later child wins a tie), the largest laid-out bottom and the first row stack.
  struct ChildFacts {
    double reach_x = 0.0;
    double reach_y = 0.0;
    std::optional<std::uint32_t> lowest;
    double lowest_bottom = 0.0;
    std::optional<double> content_bottom;
    std::optional<std::uint32_t> stack_child;
  };
  ChildFacts child_facts(std::uint32_t node) const;
  // How far the direct child `child` reaches past the container's top.
  double reach_down(std::uint32_t node, std::uint32_t child) const;
  using Momentum = records::Scrolling::Momentum;
  // The first live direct child of `node` that is a growth stack.
  std::optional<std::uint32_t> first_stack_child(std::uint32_t node) const;
  // The child whose bottom is the content's bottom: the stack child, else the lowest live child.
  std::optional<std::uint32_t> bottom_child(std::uint32_t node) const;
  // How far the child `bottom` is presented below where it is laid out, with the line the
  // container's bottom is drawn at; none while it is not presented.
  std::optional<double> presented_drop(std::uint32_t node, std::uint32_t bottom, float line) const;
  // The vertical offset at which paint shows a pinned, bottom-following container; none for one
  // that is not pinned or whose bottom child is not presented.
  std::optional<double> pinned_shown_offset(std::uint32_t node, float line) const;
  // Whether a direct child of `node` takes part in scrolling: in the scene and not leaving.
  bool live_child(std::uint32_t child) const;
  // One scroll container's step with the facts of its children.
  bool step_container(std::uint32_t node, const ChildFacts& facts, float dt, float decay, float slack_time);
  // The vertical part of the step for one container with its vertical extent; `decay` is the
  // inertia's factor for `dt`.
  bool step_vertical(std::uint32_t node, types::ScrollState& state, const ChildFacts& facts, double extent, float dt,
                     float decay, float slack_time);
  // The slack under the container's row stack after `slack_time` seconds; answers whether it
  // still moves.
  bool step_slack(std::uint32_t node, types::ScrollState& state, const ChildFacts& facts, float slack_time);
  using ScrollIndex = records::Scrolling::ScrollIndex;
  // Finds the scroll containers again when the index does not describe the arena.
  void index_scroll_containers();
  // The scroll step's fast look at an indexed container's children: how far they reach along the
  // axes it scrolls (0 along the other) and the first row stack, reading the scene only about the
  // children that decided them (a row stack counted by its laid-out height only when it has no
  // record). The other facts are not filled in.
  ChildFacts reach_of(ScrollIndex::Container& container);
  using ScrollGrab = records::Scrolling::ScrollGrab;

  // --- Wheel and gestures.
  // One wheel event at a known pointer position: grouped into a gesture, offered to the
  // elements under the pointer that take the wheel, else scrolling the container there.
  void wheel_input(const input::canvas_input::WheelEvent& event);
  // The begin of a wheel gesture.
  void wheel_began();
  // The elements under (x, y) that take the wheel, innermost first, stopping at a scroll container.
  std::vector<std::string> wheel_targets(float x, float y) const;
  // Scrolls the container under (x, y) by the deltas on the gesture's locked axis.
  void scroll_by_wheel(std::uint64_t counter, float x, float y, float dx, float dy);
  // Offers a wheel event to the element at `path`: none when it or its handler is gone.
  std::optional<bool> deliver_wheel(std::string_view path, const input::canvas_input::WheelEvent& event, el::tx::Tx& tx);
  // Runs a queued wheel action: its owner, else the candidates innermost first, else the scroll.
  bool run_wheel(const action::Wheel& wheel, el::tx::Tx& frame_tx);
  // A magnify (0), rotate (1) or smart magnify (2) for the elements under the point that take it.
  void gesture_input(std::uint8_t kind, float delta, float x, float y, std::uint8_t phase);
  bool run_gesture(const action::Gesture& gesture, el::tx::Tx& frame_tx);
  // Scripted flings: the container under the point coasts from the given speed.
  void fling_x(float x, float y, float vx, float vy);
  void fling_y(float x, float y, float vy);
  // The innermost scroll container under (x, y) that scrolls along the axis (0 vertical,
  // 1 horizontal, 2 either), by its drawn box.
  std::optional<std::uint32_t> scroll_container_at(float x, float y, std::uint8_t axis) const;
  // One touch event (phase 0 started, 1 moved, 2 ended, 3 cancelled) at (x, y) points, `time`
  // seconds on the touch clock. One finger is followed at a time: it presses like a pointer and,
  // once it has moved 8 points, either keeps acting as the pointer or scrolls the container under
  // it with a rubber band past the ends and a fling on lift.
  void touch_input(std::uint64_t id, std::uint8_t phase, float x, float y, double time);
  using Touch = records::Scrolling::Touch;
  // A press held over content that scrolled is no click any more.
  void cancel_press_for_scroll(std::uint32_t container);
  // The scroll container for `query` along the given axes: the first node that answers to it (or
  // carries a text mark of that name) and is not leaving, or its nearest such ancestor.
  std::optional<std::uint32_t> scroll_container_of(std::string_view query, bool horizontal, bool vertical) const;
  // Brings the element a reveal request names into view: vertically through as many passes as
  // virtual lists need to mount it, as a glide when `glide`, then horizontally at once.
  void run_scroll_reveal(const el::tx::ScrollReveal& request, bool glide);
  // One vertical pass of a reveal: the element (or else the mark) `key` names, in `scope`, or the
  // row of a virtual list it names, brought into its scroll container below the stuck rows, with
  // the Reveal record that keeps it there. `again` when a virtual list was remounted for the new
  // offset and another pass is due.
  struct RevealPass {
    bool again = false;
    std::uint8_t glide = 2;  // the container's bottom glide before the first pass; 2: nothing revealed
    float speed = 0.0F;      // and that glide's speed
    types::NodeId container{};
    double before = 0.0;  // the container's offset before the pass
    double view = 0.0;    // its viewport height
  };
  RevealPass reveal_pass(const std::optional<std::string>& scope, std::string_view key, std::uint8_t centre, bool first);
  // The caret rectangle of a text input node, where it shows in the window.
  std::optional<Rect> caret_rect(std::uint32_t node) const;

  // --- Window requests as serving left them (taken by the host, the harness and tooling).
  // The key a paste into the focus goes to: the focused element when it takes pastes (an
  // editable text field, or a paste handler of its own), else none for the focus scope's root.
  // Command-V in the key routing and the host's paste key both choose their target by it.
  std::optional<std::string> paste_key() const;
  // Carries the clipboard requests out on the in-memory clipboard, answering reads as actions;
  // nothing without one.
  void flush_memory_clipboard();
  // Takes the client's changed flag and its waiting answers as actions; whether either came, so
  // that the host runs a frame.
  bool take_clipboard_answers(clipboard::Client& client);
  // Turns an answer into its action.
  void queue_clipboard_answer(clipboard::Answer answer);
  // Opens or records each URL; a failure to open is reported on standard error.
  void open_url(std::vector<el::tx::UrlRequest> requests);
  // The element registry's picks: answers every pick request of `tx`, and those an earlier
  // answer asked for, with the element under each point; picks that the answers ask for wait for
  // the next time picks are served.
  void serve_picks(el::tx::Tx& tx);
  // The topmost element under the request's point that it may pick, inside its scope.
  std::optional<el::pick::Picked> pick_at(const el::pick::PickRequest& request) const;
  // --- The element listing, the bare leaves and the motion queries of tooling and paint.
  // One entry per node the scene presents, in arena order; `element_info` gives node p's.
  elements::ElementListing elements() const;
  elements::ListedElement element_info(std::uint32_t p, const types::Node& node) const;
  // The paths of leaves that neither draw, show text nor take input.
  std::unordered_set<std::string> bare_leaf_paths() const;
  // Whether the node at `path` lies in a row the text selection holds: traces pass over its empty
  // boxes.
  bool held_by_selection_row(std::string_view path) const;
  // Whether node n's own text is cut short: elided, or running past its box by more than half
  // a device pixel where it may overflow.
  bool text_is_cut(std::uint32_t n) const;
  // --- The listing's index (listing_index.cpp): each arena position's scene slot and newest
  // track, noted by the first full listing after a commit or sweep, or carried over by the commit
  // that follows a listing (a commit that nobody lists pays nothing for it), so that the listing
  // reads them by position instead of hashing ids.
  // A note answers only while it names the node at its position, its slot still holds that node
  // and the store has linked or unlinked no track since; otherwise the ids are looked up.
  // A note also keeps the look bits of the node's tracks, worked out from its head by the first
  // listing that reads them (`kListedLooksUnknown` until then), so that a note carried over
  // carries them too.
  using ListedRecord = records::Listing::ListedRecord;
  // Notes `listed_records` unless they were taken for this arena already.
  void index_listed_records() const;
  // Carries the notes over from the arena the commit under way started from to the arena it
  // leaves, for a window listed since the last commit: while every node stayed in its place the
  // notes stand where they are (the ids outside the clean runs compared), else they are taken
  // as a listing takes them. Called once the commit has numbered the new arena.
  void carry_listed_records(std::span<const memo_reuse::CleanApplySpan> clean);
  // --- The kept listing (elements_kept.cpp). `listed_facts` holds, by arena position, what the
  // listing reads of each node's element, noted by the first full listing after a commit or sweep
  // (a commit that nobody lists pays nothing for it); `listing_keep` the last
  // listing and the stamp of what it was made from, so that a window unchanged since answers a
  // listing that shares it. Commits, frame steps, paints, input and the scene's and store's
  // changes move the stamp; code that edits the tables the listing reads outside those calls
  // `mark_listing_stale`. Nothing listed inside a frame step is kept (`ListingHold`).
  using ListedFacts = records::Listing::ListedFacts;
  using ListingKeep = records::Listing::ListingKeep;
  class ListingHold {
   public:
    explicit ListingHold(RuntimeCore& rt) : rt_(rt) {
      ++rt_.listing().listing_holds;
      rt_.listing().mark_stale();
    }
    ~ListingHold() {
      --rt_.listing().listing_holds;
      rt_.listing().mark_stale();
    }
    ListingHold(const ListingHold&) = delete;
    ListingHold& operator=(const ListingHold&) = delete;

   private:
    RuntimeCore& rt_;
  };
  // The listing walked afresh, which `elements` answers whenever the kept one is stale.
  elements::ElementListing listed_afresh() const;
  // Notes `listed_facts` unless they already hold for this arena.
  void note_listed_facts() const;
  // Whether anything of the window still moves: a flight, a growing stack, a scroller or a
  // moving lane of the scene.
  bool is_moving() const;
  // How tall the content wants the window, in points on the device pixel grid and at least 1: the
  // view built afresh and laid out at the window's width without a height, its first root's
  // height. Nothing the window shows or commits next moves; the memo results the build made are
  // kept for the next rebuild.
  float content_height();
  // Per node, true where its motion cannot be seen: fully faded, or neither it nor anything
  // under it met its clip in the last paint. Empty while `hide_unseen` is clear or the paint's
  // marks do not cover the arena.
  std::vector<bool> mark_tracked_ancestors() const;
  // How far the live direct children of node `n` reach below its box (negative: above its
  // bottom).
  double first_live_child(std::uint32_t n) const;
  // Extends `scales` (one per node, in arena order) to cover `nodes` with each node's time scale
  // times its parent's, or 1 with `reset`, and moves the node clocks to them; the words and
  // loops on a clock that jumped are moved with it, so nothing shown jumps.
  void apply_loop_tracks(std::span<const types::Node> nodes, std::vector<float>& scales, bool reset);
  // What answering the front pop-up menu came to.
  enum class PopupAnswer : std::uint8_t { answered, nothing_open, unknown_item, disabled_item };
  PopupAnswer answer_popup_menu(std::optional<std::string> picked);
  // Opening the front menu: nothing to show, the record for the presenter, or failed (its anchor
  // matches no live element, or the request is invalid; reported once on standard error).
  struct PopupFailed {};
  using PopupOpen = std::variant<std::monostate, popup_menu::Show, PopupFailed>;
  PopupOpen open_popup_menu();
  // Opens the next menu that can be opened, cancelling those that cannot, and hands it to the
  // presenter; without a presenter (this build has no platform menus yet) it is cancelled too.
  void next_popup_menu();
  // The front request as scripted runs read it ("popupMenu"); none while nothing is queued.
  std::optional<base::json::Value> pending_popup_json() const;
  // The window's file dialog as scripted runs read it ("fileDialog"); none while none is pending.
  std::optional<base::json::Value> pending_file_dialog_json() const;
  // Delivers the file-dialog answers waiting on the action queue, in queue order, each to its
  // callback in a fresh transaction; a callback's own dialog that answers at once is served in a
  // later pass of the same call, up to 64 passes.
  void deliver_file_dialog_answers();
  // Runs the waiting callback of one dialog; false when none waits for it.
  using DialogResult = std::expected<std::optional<std::filesystem::path>, file_dialog::FileDialogError>;
  bool deliver_file_dialog_answer(std::uint64_t id, DialogResult result, el::tx::Tx& tx);

  // --- Window chrome and how the window looks (runtime/window/looks.cpp).
  // The colour the window clears to beneath the scene: the root's background (animated when a
  // live track runs), always opaque, sRGB-encoded when the runtime writes sRGB; opaque black
  // without a root, all zeros for a transparent window.
  color::Color background_color() const;
  enum class Darkness : std::uint8_t { light = 0, dark = 1, unknown = 2 };
  // Whether the root's background is dark; unknown for a transparent window, without a root, or
  // when the background is at most half opaque.
  Darkness background_is_dark() const;

  // --- Interaction state.
  // The Tab sequence of the current frame, and the queries about the focused text input.
  std::vector<std::uint32_t> tab_order() const;
  const el::InputSpec* focused_input() const;
  bool edit_focused(const edit::keys::KeyEvent& key, el::tx::Tx& tx);
  // `edit_focused` with the kept copy of the text in a `Kept` string (kivra/runtime/keys/edit_focused.hpp).
  template <class Kept>
  bool edit_focused_keeping(const edit::keys::KeyEvent& key, el::tx::Tx& tx);
  std::uint8_t paste_target(std::optional<std::string_view> key) const;
  bool can_paste() const;
  bool focused_composing();
  // The focused input's text as the edit model shows it, laid out like the input's own text at
  // its inner width; null unless the focused node is a text input with a text spec.
  text::SharedLayout focused_layout();
  std::optional<std::string> focused_name() const;
  // Text entry other than keys: input-method events, pastes and assistive technology's edits.
  // The focused key when the focused element edits text through an accessor, else none.
  std::optional<std::string> focused_text_key() const;
  // Whether the focus left the field a paste was asked for (two absent keys are equal).
  bool paste_target_moved(const std::optional<std::string>& requested) const;
  // The steps every such edit of a field shares: its editor is marked secure with the field,
  // `on_change` hears a changed text, and the outcome's copy, blur and submit are carried out.
  using TextOperation = std::function<edit::input::InputOutcome(edit::TextEdit&)>;
  void edit_text(const el::InputSpec& input, const TextOperation& operation, el::tx::Tx& tx);
  // Queues an input-method event from the window layer.
  void queue_ime(edit::ime::Ime event);
  bool run_ime(const edit::ime::Ime& event, el::tx::Tx& tx);
  bool run_paste(const action::ClipboardPaste& paste, el::tx::Tx& tx);
  bool run_accessibility(const action::A11yRequest& request, el::tx::Tx& tx);
  // Runs the on-press handler of the last default button that can take focus; an auto-repeated
  // key finds it and runs nothing. Answers whether one was found.
  bool press_default_button(el::tx::Tx& tx);
  // Whether the node is drawn with the focus ring: focus shows, and walking up from the node the
  // focused element comes before any other focusable one. Paint asks it of every node, so the
  // answers are found in one pass over the arena after each focus move or new arena.
  bool focus_ring_on(std::uint32_t node) const {
    // One check, since paint asks for every node: a new arena raises `focus_moves` too, and
    // without a focused element no node has the ring.
    if (focus_.ring_state.focus_moves != focus_.focus_moves) refresh_rings();
    return focus_.focus_visible && focus_.ring_state.on[node] != 0;
  }
  using FocusRings = records::Focus::FocusRings;
  void refresh_rings() const;
  // The node that takes the window's default ring this frame, if any: the focused element while
  // the ring shows, unless it edits text, is highlighted instead, sits in a composite that draws
  // its own selection, or something at or after it draws a ring of its own.
  std::optional<std::uint32_t> default_ring_node() const;
  // The Tab order's steps: the candidates among `nodes` (in arena order), whether a candidate is
  // its focus group's one stop, and the reduced order of text inputs, key handlers and lists.
  std::vector<std::uint32_t> tab_candidates(std::uint32_t first, std::uint32_t end) const;
  bool is_group_stop(const std::vector<std::uint32_t>& candidates, std::uint32_t candidate) const;
  void limit_to_text_and_lists(std::vector<std::uint32_t>& order) const;
  // Whether `node` is a member of `group` that can take focus now.
  bool in_focus_group(std::uint32_t node, std::uint32_t group) const;
  // Whether the focused element takes Return itself: a reached link, a focus highlight, or a
  // group that arrows move in.
  bool handles_return(std::uint32_t node) const;
  // Page Up and Page Down inside a group: the new position in `members`.
  std::size_t page_step(const std::vector<std::uint32_t>& members, std::size_t position, bool forward) const;
  // Type-ahead inside a group: the position of the member whose label starts with what was typed.
  std::optional<std::size_t> type_ahead(const std::vector<std::uint32_t>& members, std::size_t position,
                                        std::string_view typed);
  // Whether the node is a focusable element inside the playground's side panel.
  bool in_playground_side(std::uint32_t node) const;
  // Whether a node is focusable: by its focus flag, or as an input editing text bound to the state.
  bool focusable(std::uint32_t node) const;

  // --- Key routing: who receives a key press, and what the framework does with it by itself.
  // Routes one key press; true when some step handled it.
  bool route_key(const edit::keys::KeyEvent& key, bool repeat, el::tx::Tx& tx);
  // Routes a modifier key event from the modifier tracker.
  bool dispatch_key(const edit::keys::KeyEvent& key, el::tx::Tx& tx);
  // A key release, offered to the key-up handlers of the element that had focus at the last
  // press and of the focused element, unless its press went into a composition.
  bool route_key_up(const edit::keys::KeyEvent& key, el::tx::Tx& tx);
  // Whether a key release is swallowed: the release of a press that went into a composition, or
  // one a handled press asked to drop. Counts the swallowing down.
  bool swallow_key_up();
  // The balance between presses and releases: a press that went into a composition swallows its
  // release.
  void note_key_down(bool repeat);
  // Every key release of the window: queued as a key-up, or dropped; answers whether queued.
  bool queue_key_up(Rc<const edit::keys::KeyEvent> event);
  // Physical keys: the run of a queued physical input, the delivery to the focused element's
  // physical-input handler, and the guard against auto-repeats that outlive a focus change.
  bool run_physical_input(const action::KeyInput& input, el::tx::Tx& tx);
  bool deliver_physical_input(const input::physical_input::PhysicalInput& input, el::tx::Tx& tx,
                              std::optional<bool>& answer);
  bool stale_repeat(std::optional<std::uint8_t> code, const edit::keys::KeyEvent* event, bool repeat);
  using PressedKey = records::Keys::PressedKey;
  // Where the runtime defers to an open playground: the state the window key hook gets (none:
  // the hook is not called), the call of its scene hook, a key for the staged entry, and the
  // entry the filter field's Enter selects.
  std::optional<states::States> hook_state();
  bool call_scene_hook();
  bool route_playground_key(const edit::keys::KeyEvent& key, el::tx::Tx& tx);
  std::optional<std::uint32_t> first_filter_match() const;
  // Brings the playground's panel in line with the focus when the focus moved since it last did.
  void sync_playground_focus();
  // Routes a key press, into the playground's stage while the playground is open: plain routing
  // when it is closed.
  bool route_key_in_playground(const edit::keys::KeyEvent& key, bool repeat, el::tx::Tx& tx);
  // The paths of the nodes in [begin, end) that can take the focus inside the side panel.
  std::vector<std::string> playground_side_focusables(std::uint32_t begin, std::uint32_t end) const;
  using OffscreenInput = records::Focus::OffscreenInput;
  // Moves keyboard focus to `path`, running the focus-loss handler of the element losing it;
  // answers whether the view must be built again to show the change.
  bool set_focus(std::optional<std::string> path, bool ring);
  // Syncs every text input's edit model with the focus; during focus repair the built tree
  // stands in for the arena.
  bool sync_inputs();
  // Before the commit: carries focus, kept histories and an input drag over to the built tree;
  // answers whether the tree must be built again.
  bool repair_before_commit(const BuiltTree& tree);
  // Whether the focused text input's path and caret rectangle differ from the last report, which
  // they then replace; a caret that is gone (focus left the inputs) clears the report and is a
  // change too.
  bool caret_change(const BuiltTree& tree);
  // After the commit: each virtual list's focused row follows the focus, and a selection end
  // whose element moved to another path follows it there.
  void repair_after_commit();
  using SelectionEnds = records::Selection::SelectionEnds;
  using SelectionCache = records::Selection::SelectionCache;

  // --- Text selection over the mounted nodes.
  std::string_view node_text(std::uint32_t n) const;
  // A node's drawn box when it has one of some size, else its layout box (window points).
  Rect drawn_rect(std::uint32_t n) const;
  // Where node n's laid-out text starts when its box is `box`: the layout and its origin in
  // device pixels, with the pixel scale; none without a laid-out text.
  struct TextPlace {
    const text::Layout* layout = nullptr;
    float x = 0.0F;
    float y = 0.0F;
    float scale = 1.0F;
  };
  std::optional<TextPlace> text_place(std::uint32_t n, const Rect& box) const;
  bool is_selectable_text(std::uint32_t n) const;
  bool selection_live(std::uint32_t n) const;
  // The nearest proper ancestor declared a selectable root.
  std::optional<std::uint32_t> selectable_root_of(std::uint32_t n) const;
  bool selectable_in_root(std::uint32_t n, std::optional<std::uint32_t> root) const;
  // The first live node whose key path is `path`.
  std::optional<std::uint32_t> node_by_key(std::string_view path) const;
  // The offset in node n's text nearest a window point; none without a laid-out text.
  std::optional<std::uint64_t> text_offset_at(std::uint32_t n, action::Point at) const;
  selectable::Range selection_unit_at(std::uint32_t n, std::uint64_t offset, selectable::SelectionUnit unit) const;
  // The ends resolved against the current arena and checked against the texts they were made on.
  std::optional<std::uint32_t> anchor_point() const;
  std::optional<std::uint32_t> focus_point(std::uint32_t anchor) const;
  bool selection_is_backward() const;
  using SelectedRange = records::Selection::SelectedRange;
  std::vector<SelectedRange> selected_ranges() const;
  void apply_selection_request(SelectionRequest request, bool silent);
  using SelectionSnapshot = records::Selection::SelectionSnapshot;
  std::vector<std::pair<std::string, selectable::text_selection::SelectionChange>> selection_changes();
  // The selection's change reports as selection-change actions, one per holder told.
  std::vector<action::Action> selection_change_actions();
  // Runs the selection's change reports on the holders' handlers; whether any ran.
  bool report_selection_changes(el::tx::Tx& frame_tx);
  // The selection pass after a commit: the frame's pending request, taken against the new tree.
  void selection_settle(el::tx::Tx& frame_tx);
  // The rectangles (window points) of one range of node n, one per line piece.
  void push_range_rects(std::uint32_t n, std::uint64_t start, std::uint64_t end, std::vector<Rect>& out) const;
  // Selects from the start of one text to the end of another (the same one for a whole text).
  void select_between(std::uint32_t from, std::uint32_t to);
  void note_selection();
  void clear_selection();
  Rc<const selectable::text_selection::TextSelection> text_selection() const;
  selectable::text_selection::SelectedText selected_piece(std::uint32_t n, std::uint64_t start, std::uint64_t end,
                                                          std::optional<std::uint32_t> relative_to) const;
  std::string join_selected_text(const std::vector<SelectedRange>& ranges) const;
  // What copying the selection yields: a formatter's text, else the joined plain text.
  std::optional<std::string> selected_text() const;
  bool select_all();
  // The copy shortcut: the selected text onto the transaction's clipboard write.
  bool copy_selection(el::tx::Tx& tx);
  // The pointer's side: a primary press on text, a drag step and the release.
  bool text_press(action::Point at, double time);
  void selection_drag_step(action::Point at);
  bool end_selection_drag(bool moved);
  // The cursor for where the pointer is now: the anchor's during a selection drag, the I-beam
  // over an editable field without a cursor of its own, else the nearest element cursor.
  cursor::Cursor pointer_cursor() const;
  void repair_selection();
  // Stamps the span and the rows of a resolved selection and stores its ends as they now read;
  // a selection that does not resolve, or whose stamps changed, has its held rows dropped.
  void refresh_selection(bool reanchored);
  // Keeps the virtual-list rows that hold an end of a resolved selection and releases the others.
  void hold_selection_rows();

  // --- Selection across virtual lists: ends in rows that are not mounted resolve to the row's
  // held texts, and copies and requests reach rows built only for them.
  struct SelectionPoint {
    std::optional<std::uint32_t> node;  // a mounted text, else a held piece
    std::size_t list = 0;               // slot in `virtual_lists`
    std::size_t piece = 0;              // in that list's held texts
    friend bool operator==(const SelectionPoint&, const SelectionPoint&) = default;
  };
  using OrderKey = std::array<std::uint64_t, 3>;
  std::optional<SelectionPoint> resolve_point(std::string_view path,
                                              const std::optional<selectable::virtual_selection::VirtualEnd>& end) const;
  // Document order: mounted nodes by index, every row of a list between the list node and the
  // nodes after its subtree.
  OrderKey point_order(const SelectionPoint& p) const;
  std::optional<selectable::virtual_selection::VirtualEnd> virtual_end_at(const SelectionPoint& p, std::uint64_t offset) const;
  const selectable::virtual_selection::OffscreenText& held_piece(const SelectionPoint& p) const;
  // The row's index in a list and its slot: the list node's nearest virtual list and row.
  std::optional<std::pair<std::size_t, std::uint64_t>> row_of_node(std::uint32_t n) const;
  bool list_takes_selection(std::size_t slot) const;
  // Builds row `index` of the list in slot `slot` only to walk its selectable texts.
  void collect_offscreen_row(std::size_t slot, std::uint64_t index, selectable::virtual_selection::Texts& texts,
                             selectable::virtual_selection::Formatters& formatters) const;
  // The same walk handing each text to `sink` as it is met, with nothing copied out of the row.
  void walk_offscreen_row(std::size_t slot, std::uint64_t index, selectable::virtual_selection::RowSink& sink) const;
  void hold_row(std::string_view list_key, std::uint64_t index);
  // The ends' row records made afresh, their rows held with their texts, every other row's texts
  // dropped; with no selection every list lets go of all it holds.
  void hold_virtual_ends(bool resolved);
  // Whether an end lies in a held row that is not mounted (its texts collected if missing).
  bool end_held(const std::optional<std::string>& path, const std::optional<selectable::virtual_selection::VirtualEnd>& end);
  // Whether the selection reaches a held piece or rows outside a list's mounted window.
  bool selection_spans_unmounted() const;
  // The selection's text collected across mounted nodes, held rows and rows built for the copy,
  // within the copy's caps; keys relative to `scope` when given. Without `pieces` only the joined
  // text is made: a plain copy has no reader for the pieces, and rows built for it are then read
  // in place.
  std::optional<selectable::text_selection::TextSelection> virtual_selected_text(std::optional<std::uint32_t> scope,
                                                                                 bool pieces) const;
  std::string point_text(const SelectionPoint& p) const;
  std::string point_key(const SelectionPoint& p) const;
  // Selects from the start of one point's text to the end of another's.
  void select_points(const SelectionPoint& from, const SelectionPoint& to, const std::string& from_key,
                     const std::string& to_key);
  // Everything selectable in node n's subtree when it holds a virtual list with rows, rows that
  // are not mounted built for it; whether it selected.
  bool select_all_rows(std::uint32_t n);
  // A Range or All request on rows that are not mounted; whether it selected.
  bool select_in_virtual_rows(const SelectionRequest& request);
  void repair_focused_rows();
  // After a commit: a layer that went away gives back the focus saved when it opened (or none),
  // and a new one takes the focus in; whether the focus moved.
  bool repair_focus_stack();
  // After the focus stack: focus on a focus group itself moves to its first member that a click
  // or typing would focus (commit/group_focus.cpp); whether the focus moved.
  bool focus_into_group();
  // Whether the stored anchor end names a node of the arena.
  bool selection_anchor() const;
  using PointerInput = records::Pointer::PointerInput;

  // --- Hit testing, over the regions the last paint recorded.
  bool hit_contains(std::uint32_t node, float x, float y) const;
  std::optional<std::uint32_t> hit_target(float x, float y) const;
  std::optional<std::uint32_t> hit_test(float x, float y) const;
  std::optional<std::uint32_t> text_input_target(std::uint32_t node, bool& found) const;
  action::Point local_point(std::uint32_t node, float x, float y) const;
  std::optional<std::pair<action::Point, action::Point>> drop_point(std::string_view key,
                                                                   std::optional<action::Point> point) const;
  std::optional<std::pair<std::uint32_t, std::string_view>> help_at(float x, float y) const;
  // The first live node with the key: not leaving, and it and its ancestors in the scene.
  std::optional<std::uint32_t> find_keyed(std::string_view key) const;
  // Whether the node takes a press or a hover; a node that does not is transparent.
  bool takes_pointer(std::uint32_t node) const;
  // The focus scope: the root of the last dismissable layer that is mounted and not leaving, and
  // per node whether it lies inside (its subtree, what follows it, and what hangs from it).
  std::optional<std::uint32_t> focus_scope() const;
  bool can_focus(std::uint32_t node) const;
  // `can_focus` without its exit test, for callers that answer that for many nodes at once.
  bool can_focus_but_exit(std::uint32_t node) const;

  // --- Accessibility. Nothing is built until the platform asks (`activate_accessibility`);
  // from then on `accessibility_tree` gives what changed since its last answer.
  std::optional<a11y::Role> a11y_role(std::uint32_t node) const;
  a11y::Node a11y_node(std::uint32_t node, a11y::Role role, const a11y_tree::NodeOffset& offset) const;
  std::optional<std::uint32_t> active_descendant(std::uint32_t node) const;
  std::optional<std::vector<a11y_text::Line>> a11y_text_lines(std::uint32_t node) const;
  std::optional<std::size_t> a11y_row_index(std::uint32_t node) const;
  a11y_tree::A11yPlan a11y_plan() const;
  std::optional<a11y::TreeUpdate> accessibility_tree();
  a11y::TreeUpdate full_accessibility_tree() const;
  // Creates the cache when missing, names the window and makes the next update a full one.
  void activate_accessibility(std::string window_name);
  void drop_accessibility();
  // Queues the input action an assistive request stands for; false: refused.
  bool run_a11y_action(const a11y::ActionRequest& request);
  // Whether the node is exiting, sharing the walk up with the earlier questions in `known` (per
  // node: 0 not asked, 1 no, 2 yes).
  bool exiting_shared(std::uint32_t node, std::vector<std::uint8_t>& known) const;
  // Recomputes the scope and its mask from the arena; the commit and the frame pass call it.
  void update_focus_scope();
  using FocusScope = records::Focus::FocusScope;
  void compute_focus_scope(FocusScope& into) const;
  using PointerNodes = records::Pointer::PointerNodes;
  const PointerNodes& pointer_nodes() const;
  // The positions in the hit list of the regions that hold a point, in paint order: one scan
  // of the list per point and paint, shared by the hit test, the moves and hover.
  const std::vector<std::uint32_t>& regions_at(float x, float y) const;
  using RegionsAt = records::Pointer::RegionsAt;

  // --- Pointer press, move and release, in window points.
  void pointer_down(float x, float y);
  void pointer_move(bool moved, float x, float y);
  void pointer_up(float x, float y);
  void release_primary(float x, float y);
  void button_down(std::uint16_t button, std::uint16_t other, float x, float y);
  void button_up(std::uint16_t button, std::uint16_t other, float x, float y);
  // The secondary button. Its target is the nearest element under the point with a
  // secondary-press handler or a secondary link handler and a link there, else selectable text;
  // the release over the same target (and link) queues the element's secondary press or the
  // link's secondary action or, for selectable text, opens the selection menu.
  std::optional<std::string> secondary_target(float x, float y) const;
  void secondary_press(float x, float y);
  void secondary_release(float x, float y);
  // What a secondary release over the element the press addressed asks for.
  void decide_secondary(const std::string& key, std::optional<std::size_t> link, float x, float y);
  void open_selection_menu(std::uint32_t n, float x, float y);
  // The window point a scripted pointer event aims at for a named target: the drawn centre of
  // the first element, not leaving, whose key is the name or ends with "/" and the name (a name
  // with a slash), or whose label is the name (a name without one); failing that, the first box
  // of the first link with that target, then of the first named highlight the name selects.
  std::optional<action::Point> target_center(std::string_view name) const;
  // The regions of the texts' parts for tooling: flight sources, then links, then marks, each in
  // arena and text order. A link or mark with no drawn box has none.
  std::vector<TextRegion> text_regions() const;
  // The part of `rect` (window points) that the clips above node `n` show; never negative.
  Rect visible_part(std::uint32_t n, const Rect& rect) const;
  // The zoom node `n` is drawn at, which its text's raster scale follows.
  float node_zoom(std::uint32_t n) const;
  void pointer_left();
  void refresh_hover();
  using Press = records::Pointer::Press;
  using PressHold = records::Pointer::PressHold;
  // Keeps a primary release at (x, y) while the press in progress is held; whether it kept it.
  bool hold_release(float x, float y);
  // Ends the held press at its kept release's point; nothing when no release is kept.
  void end_held_press();
  using DragOutSession = records::Pointer::DragOutSession;
  // Ends a session nobody took as cancelled.
  void cancel_drag_out_session();
  // Starts a drag-out when the press moved past its threshold; answers whether one started.
  bool try_drag_out(float x, float y);
  void queue_drag(std::uint32_t node, std::uint8_t phase, float x, float y, std::uint8_t flag);
  using FirstClick = records::Pointer::FirstClick;
  using PressClicks = records::Pointer::PressClicks;

  // --- Links, the hover and drop targets, the routing filters and help tracking.
  // The line boxes of every link (and every highlight) of text node n placed in `rect`, window
  // points, in span order; none without text or a layout. Links take the node's raster scale,
  // highlights the one given.
  std::vector<links::Box> link_boxes(std::uint32_t n, const Rect& rect) const;
  std::vector<links::Box> highlight_boxes(std::uint32_t n, const Rect& rect, float zoom) const;
  // Node n's rectangle as drawn and the window point in its frame.
  std::pair<Rect, action::Point> point_in_node(std::uint32_t n, float x, float y) const;
  // The index of the first link box of node n's text that holds the window point, no slop.
  std::optional<std::size_t> link_at(std::uint32_t n, float x, float y) const;
  // The link under the hovering pointer, the pressed one while the press stays inside its
  // element over that same link, and the keyboard's link while focus shows.
  links::LinkStates link_states(std::uint32_t n) const;
  // Activates the keyboard's link of node n; false when there is none or it is past the text's
  // links.
  bool activate_focused_link(std::uint32_t n, el::tx::Tx& tx);
  bool note_link_states();
  // The first node with a mark the selector picks (in `scope`) and the union of all picked
  // marks' boxes, layout space.
  std::optional<std::pair<std::uint32_t, Rect>> mark_rect(std::string_view selector,
                                                          std::optional<std::string_view> scope) const;
  // Adds node n's marks that the selector picks to `rect`; false when it has none.
  bool node_mark_rect(std::uint32_t n, std::string_view selector, std::optional<std::string_view> scope,
                      std::optional<Rect>& rect) const;
  // Runs the text's link handler (or its secondary one, with the press point) with the link's
  // target; answers whether a handler ran.
  bool activate_link(std::string_view key, std::size_t index, el::tx::Tx& tx);
  bool activate_link_secondary(std::string_view key, std::size_t index, el::tx::Tx& tx, float x, float y);
  // The hoverable node under the stored pointer with the longest key, the later on a tie.
  std::optional<std::uint32_t> hover_target_pick() const;
  // The element that takes dragged files, with the paths it accepts and refuses in drag order:
  // the start node or its nearest ancestor that takes the drag, else the fallback.
  struct DropChoice {
    std::vector<std::filesystem::path> accepted;
    std::vector<std::filesystem::path> refused;
    std::uint32_t target = 0;
  };
  std::optional<DropChoice> drop_candidate(std::uint32_t node, const std::vector<std::filesystem::path>& paths) const;
  std::optional<DropChoice> drop_target(std::optional<std::uint32_t> start, std::optional<std::uint32_t> fallback,
                                        const std::vector<std::filesystem::path>& paths) const;
  // Key-release routing beyond the focus chain: a shown node in scope with a key-release handler
  // that is not chosen yet.
  bool key_up_candidate(std::uint32_t node, const std::vector<std::uint32_t>& chosen) const;
  // A press on a "textbox" forwards focus to the one input under it that passes this.
  bool textbox_candidate(std::uint32_t node, std::uint32_t hit) const;
  // Whether a text input may take focus: it asked to be focusable or edits text bound to the
  // state, and it can take focus now.
  bool input_takes_focus(std::uint32_t node) const;
  // Whether a registered editor is used by no element any more.
  bool free_editor(std::string_view key, const edit::TextEdit& editor) const;
  // Moves the pointer for windows that redraw only on change; answers whether what is drawn
  // changes: the hover or the help region under the pointer.
  bool help_pointer_moved(float x, float y);
  // --- Motion beside the scene. The growth track of every element with a growth spec, stepped in
  // whole steps of 1/240 s with the remainder carried to the next frame.
  // The growth settings of a growth element's spec.
  static growth::Params growth_params(const el::GrowthSpec& spec);
  // Measures each growth element's content into its track and steps the tracks by `dt`; true
  // while one moves.
  bool step_growth(float dt);
  // --- Growth lists: the rows of each stack above grow on tracks of their own, by row node id;
  // the seconds the 1/240 s row steps have not used yet; and the string under which sticky keeps
  // ride a row.
  // The frame's growth: every growth element's own track, then every list's rows and slides by
  // `dt`, and the lifts they hand over moved into their scroller; true while anything moves.
  bool step_motion_tracks(float dt);
  // Sticky keeps riding a row the riding map names move with that row's (row id, change).
  void ride_sticky_keeps(std::span<const std::pair<std::uint64_t, float>> rides);
  // The list's animated extent (its rows' shown heights with its lead, gaps and trail); none when
  // the node has no growth settings or no list.
  std::optional<double> growth_extent(std::uint32_t node) const;
  // The commit's side of the lists: rows and their tracks from the laid-out heights, the fold
  // window of a width change, and the scroll offset that takes the growth above the viewport.
  // `list_flags` is the union of the new list's node flags: without a row stack among them, no
  // node is visited.
  void commit_growth_stacks(const StepContext& step, bool first, std::uint32_t list_flags);
  // Rows the growth commit found jumped past others glide in the scene from where they showed.
  void glide_reordered_rows(const StepContext& step);
  using GrowthScratch = records::Growth::GrowthScratch;
  // --- Rows that shrink and rows that lift while their stack commits. Rows whose shrink is hidden
  // above their stack while their bottom stays, by row id, with the row's key path; the rows of the
  // stack being committed that lift or hide, for the steps after the fold hold.
  using FoldNotes = records::Growth::FoldNotes;
  // Each stack's steps after its fold hold: hidden rows' shares, lifted rows' keeps and rides, and
  // reveals of the stack moved to a last row that only now enters.
  void commit_hidden_rows(std::optional<std::uint32_t> scroller);
  void commit_lifted_rows(std::optional<std::uint32_t> scroller);
  void reveal_entering_last_row(std::uint32_t stack, std::optional<std::uint32_t> scroller, std::optional<std::uint32_t> last);
  // The height a live or streaming text row shows below its laid-out one while its last line
  // fills; 0 for any other row.
  float stream_lag_of(std::uint32_t row) const;
  // --- What kinds of elements the committed tree holds, set by every commit that lands, so that
  // paint opens its hover-group and cached-layer passes without looking at every element each
  // frame. A commit taken back leaves the flags of the tree it gives back.
  using TreeFeatures = records::Commit::TreeFeatures;
  // Whether a secret the old tree showed concealed shows in full in the new one (the old nodes'
  // ids that concealed one, sorted, kept between commits for their storage).
  bool secret_revealed(const std::vector<types::Node>& old);
  // --- Content slides. The node pass notes each row's first child that moved inside its row; once
  // the growth step has set the rows' tracks, the moves are handed to the rows' lists, and a move a
  // slide takes lands in the scene at once, since paint shows the slide instead.
  using SlideHandoff = records::Motion::SlideHandoff;
  void note_content_slide(std::uint32_t node, float shown_y, const kivra_motion::scene::Rect& frame);
  void follow_content_slides();
  // Moves the content of each row with a running slide by the slide's offset.
  void paint_content_slides(paint::Scratch& sc) const;
  // The commit's loops: a node whose element carries a loop or a keyframe sequence starts its
  // track, or retimes and switches on the one it has; a node that lost it switches it off.
  void sync_loop_tracks();
  // The loop's share of a node's look this frame: a factor on its opacity (pulses, tables and
  // sequences), the scale of a sequence's pose, a spin's angle for the node's icon, and whether
  // it still runs.
  struct LoopLook {
    float opacity = 1.0F;
    float scale = 1.0F;
    std::optional<float> angle;
    bool runs = false;
    // Runtime-clock seconds until a loop waiting out its delay starts.
    std::optional<double> starts_in;
  };
  LoopLook loop_look(types::NodeId id) const;
  using LoopClock = records::Motion::LoopClock;
  // Moves every loop but a sequence on by the lag of the scene time behind the runtime's clock,
  // once it passes 1/30 s; the first call only takes a sample.
  void tick_loop_clock();
  // Moving and drifting loops steer their node's offset towards the loop's share of the node's
  // size at this frame's time.
  void step_loop_offsets();

  // --- Element flights and the node paint order.
  // The commit's flight steps: the landed test before its node pass, the matched ids gathered
  // before the pass (whether each node arrives), a staying flier landed or moved on in the pass,
  // the planner after it, and the trim at its end.
  struct MatchedEntry {
    Rc<const std::string> id;
    std::uint32_t position = 0;
    bool arriving = false;
  };
  std::vector<MatchedEntry> begin_commit_flights();
  // For a staying flier: unchanged (its travel runs on), landed on its new frame, or moved on to
  // it, with the carry its travel goes on from.
  struct FlyOn {
    bool unchanged = false;
    std::optional<kivra_motion::scene::Carry> carry;
  };
  FlyOn fly_on(const types::Node& node, const types::Node* before, const kivra_motion::scene::Rect& frame);
  void match_elements(const std::vector<MatchedEntry>& entries, std::span<const types::Node> old,
                      std::span<const types::Inh> painted, bool first_commit, const StepContext& step);
  void end_commit_flights();
  // The frame pass keeps the flights whose travel still runs or whose node leaves, and orders
  // the nodes again when a flight ended or the arena changed.
  void retain_flights(bool arena_changed);
  void order_children();
  // The layer kind (0 to 3) of a back-placed node.
  std::uint8_t sticky_layer_kind(std::uint32_t node) const;
  // How paint draws a node with a flight-list entry: the offset that keeps a launched node fixed
  // against scrolling under it (sampled once per paint), and the size of the box a moving node's
  // travel path gives, when it differs from its laid-out size.
  struct FlightPaint {
    std::array<float, 2> offset{};
    std::optional<std::array<float, 2>> size;
  };
  FlightPaint flight_paint(std::uint32_t node, const types::Inh& parent);
  // A raised node (a flier) is painted after its ancestors' scopes have closed: under a rotated
  // ancestor it opens their turned layers again, outermost first, so that it is drawn turned with
  // the place it belongs to. A launched one keeps no ancestor clip.
  void reopen_turned_ancestors(std::uint32_t node);
  // Takes both request lists out of `tx` and launches them against the tree still on screen.
  void launch_text_flights(el::tx::Tx& tx);
  // Whether the node, or one of its ancestors, moves: the hover holds while it does.
  bool moves_with_ancestors(std::uint32_t node) const;
  void release_fold_holds();

  // --- Hover and interaction states.
  bool update_hover(float x, float y);
  // The hovered set (and with `targets` the hover target) for the node under the pointer.
  bool hover_update(std::optional<std::uint32_t> hit, bool targets);
  bool interaction_states_now();
  // A node that leaves the tree: a hovered one hears its hover end.
  void forget_hover(const types::Node& n);
  void report_hover(const std::string& key, bool on);
  std::optional<std::uint32_t> hover_node(std::string_view key) const;
  std::optional<std::uint32_t> hovered_group() const;
  void due_flips();
  using Flip = records::Hover::Flip;
  using HoveredDrop = records::FileDrag::HoveredDrop;
  struct DropFound {
    std::uint32_t node = 0;
    bool accepts = false;
    std::vector<std::filesystem::path> accepted;
    std::vector<std::filesystem::path> refused;
  };
  bool drop_visible(std::uint32_t node) const;
  std::optional<DropFound> find_drop_target(const std::vector<std::string>& paths, std::optional<action::Point> point) const;
  // The element a drop at the point would reach, and whether it accepts some of the paths.
  std::optional<std::pair<std::string, bool>> drop_target(const std::vector<std::string>& paths,
                                                          std::optional<action::Point> point) const;
  void begin_file_drag(std::vector<std::string> paths, std::optional<action::Point> point);
  // Answers whether the move queued an action.
  bool file_drag_moved(std::optional<action::Point> point);
  // Tells the drop hover handlers that the drag left the last target and entered the new one.
  bool file_drag_hover(std::optional<std::pair<std::string, bool>> target, std::optional<action::Point> point,
                       el::tx::Tx& tx);
  bool file_drag_move(const std::vector<std::string>& paths, std::optional<action::Point> point, el::tx::Tx& tx);
  bool run_file_drag(const action::FileDrag& drag, el::tx::Tx& tx);
  using TooltipTarget = records::Hover::TooltipTarget;

  // --- Tooling.
  // Interaction reports (runtime/trace/interaction_timing.cpp). The host calls finish_interaction after
  // every frame it handed over for presentation, with the instant it did and the instant the
  // frame was shown when the platform says; with tracing off they do nothing.
  void finish_interaction(std::chrono::steady_clock::time_point submitted,
                          std::optional<std::chrono::steady_clock::time_point> presented);
  void report_interaction(const action_tracker::Finished& finished);
  // The keyed subtrees the last recorded commit built anew, at most three, largest first: a
  // subtree is left out when one keyed subtree directly below it holds nine tenths of its work.
  std::vector<action_tracker::RebuiltSubtree> rebuilt_subtrees() const;

  // --- Scroll steps of the frame pass (reading and writing `scrolls`): the kept positions and
  // the reveal requests.
  // Before a rebuild: records where the elements the frame asked to keep were painted.
  void capture_keeps(el::tx::Tx& frame_tx);
  // After a rebuild: brings kept rows that the rebuild left unmounted back to where they were.
  void restore_keeps();
  // The automatic anchor rows of the scroll views that ask for one, in arena order of the views:
  // the first child painted across the visible top (descending while it starts above it).
  std::vector<std::string> anchor_keys() const;
  std::optional<std::uint32_t> choose_anchor(std::uint32_t container) const;
  bool anchor_eligible(std::uint32_t container) const;
  // Drop the kept positions, respectively the reveals, of the scroll view at `container`.
  void forget_keeps(std::uint32_t container);
  void forget_reveals(std::uint32_t container);
  // Retention after layout: a kept position stays while its element is unmounted, its container
  // does not follow its bottom, or the element has not moved down past where it was kept.
  bool keep_still_valid(const sticky::Keep& keep) const;
  // Drops the kept positions and reveals whose container's content no longer animates.
  void keep_while_animating();
  // Drops the kept positions that pin a stuck row once its growth has settled in a container
  // pinned to its bottom.
  void forget_settled_stuck_rows();
  // Whether a node at or below the key path `container` has a live position or size track, or is
  // a growth-list row still growing or shrinking.
  bool animating_under(std::string_view container) const;
  // A reveal stays while its container glides, or while its content animates around the target.
  bool reveal_still_needed(const sticky::Reveal& reveal) const;
  bool reveal_target_in_container(const sticky::Reveal& reveal) const;
  // The row of the virtual list `list` that `key` names: its top in the list's content, height,
  // and the list's viewport height and content extent.
  struct VirtualRow {
    std::string list;
    double top = 0.0;
    double height = 0.0;
    double view = 0.0;
    double extent = 0.0;
  };
  std::optional<VirtualRow> virtual_row_of(std::string_view list, std::string_view key) const;

  // --- Sticky rows.
  // Set by every commit: some node is sticky, or a kept position pins a stuck row.
  bool any_sticky() const;
  // The node's effective sticky setting: where a kept position pins it, else its own.
  std::optional<sticky::StickyOf> sticky_of(std::uint32_t node) const;
  // The same for paint, none while no node is sticky.
  std::optional<sticky::StickyOf> sticky_layer(std::uint32_t node) const;
  // How far the row moves on its sticky axis to hold to its container's edge.
  double row_shift(std::uint32_t row, const sticky::StickyOf& setting) const;
  // Paint's order over the committed nodes: each parent's stuck rows after its other children.
  std::vector<std::uint32_t> sticky_paint_order(std::uint32_t committed) const;
  // Whether paint draws the node after its siblings, as a stuck row.
  bool sticky_lifted(std::uint32_t node) const;
  // The row's own sticky displacement (x, y) as paint applies it.
  std::array<float, 2> stuck_offset(std::uint32_t node) const;
  // How much of the top of the container keyed `container` stuck rows cover, from the last
  // paint; none when `target` already shows whole inside a stuck row.
  std::optional<double> covered_top(std::string_view container, std::optional<std::string_view> target) const;
  // The scroll container a sticky row holds to: the nearest one above it on its axis.
  std::optional<std::uint32_t> sticky_container(std::uint32_t row) const;
  // The edge fade on `side` (0 left, 1 top, 2 right, 3 bottom) of a stuck row whose parent is
  // `parent`, inside its sticky container `container`, from the fades paint recorded this frame:
  // what reaches the container from outside it, then the fades of the nodes between. With
  // `second`, none where the row's parent fades nothing on that side.
  sticky::Fade stuck_fade(std::uint32_t parent, std::uint32_t container, std::uint8_t side, bool second) const;
  // Tells scroll watchers whose position, extent or size changed, once per change.
  void run_scroll_watch(bool frame_flag);
  // One anchoring and reveal iteration after a paint; answers whether it moved an offset.
  bool anchor_and_reveal();
  // Queues the at-end and far-from-end reports of scroll views whose answer changed.
  void scroll_edges();
  // The nearest ancestor that is a scroll view; none for a node outside every scroll view.
  std::optional<std::uint32_t> scroll_container(std::uint32_t node) const;

  // --- Drawn boxes after the last paint: the resting-box table by node id (the last reported
  // drawn rectangle and the last computed box), the frames since a scroll view last moved, and
  // whether some committed node watches or publishes its drawn box.
  using RestingEntry = records::Reads::RestingEntry;
  // Writes drawn rectangles into their bound sources; answers whether a change awaits a refresh.
  bool publish_drawn_rects();
  // Writes this frame's keyed elements on the rewind tape, when a handler handed one over.
  void record_rewind();
  // Reports drawn rectangles that moved while nothing they hang from moves; answers whether it
  // queued a report.
  bool watch_resting_boxes();

  // --- Live values between commits: the subscriptions of the mounted nodes' sources to this
  // window's wake (at most one per source), and whether the next frame must read the bindings
  // even without a wake.
  // Replaces the wake with one that calls `callback`, drops every subscription of the old one and
  // attaches the committed bindings to the new one.
  void reset_live_wake(std::function<void()> callback);
  // Subscribes the sources the mounted nodes bind and drops the subscriptions nobody binds any
  // more; run at the end of every commit.
  void attach_live_bindings();
  // Pulls changed live texts and bound values into the nodes; answers whether a bound value
  // asked to be read again. Nothing runs while the window is hidden or nothing is bound.
  bool refresh_live_text(bool force);

 protected:
  virtual el::El view() = 0;

 private:
  bool hook_turn(const std::function<bool(states::States&, el::tx::Tx&)>& hook);
  // Whether the turn asked for anything beyond its wake-after list: a wake delay is no change.
  static bool asks_beyond_wakes(el::tx::Tx& tx);
  void serve_and_merge(el::tx::Tx& tx);
  void reset_stage(bool was_open);
  // Flattens the committed tree into the layout store, in post-order.
  void flatten_layout();
  bool root_has_window_focus_handler() const;
  struct PassResult {
    bool changed = false;
    bool quiet_changed = false;
    bool hover_seen = false;
    std::uint16_t frame_reasons = 0;
  };
  void action_pass(el::tx::Tx& frame_tx, std::vector<action::DragOutEnd> finished, PassResult& pass);
  void commit_decision(el::tx::Tx& frame_tx, PassResult& pass);
  // After the commit decision: reveal rows, the caret reveal, bottom pins, pages and offsets.
  void scroll_requests(el::tx::Tx& frame_tx, bool hover_seen);
  // Its steps, in order: the reveal batch with the caret reveal, bottom pins, page requests and
  // offset requests, on the nodes' scroll states.
  void run_reveal_batch(const el::tx::Tx& frame_tx, bool requests, bool caret);
  void pin_to_bottoms(const std::vector<el::tx::KeyedScroll>& pins, bool glide_allowed);
  void run_page_requests(const std::vector<el::tx::PageRequest>& pages);
  void run_offset_requests(const std::vector<el::tx::ScrollRequest>& offsets, bool glide_allowed);
  bool reveal_along_axis(std::uint32_t node, const Rect& rect, bool horizontal, bool use_margin);
  std::optional<std::uint32_t> vertical_scroller_at(std::uint32_t node) const;
  // The scroll state of the node at `node`, if it scrolls.
  types::ScrollState* scroll_state_at(std::uint32_t node);
  // dispatch_to_handlers by concern: each runs the actions of its own kinds and answers false
  // for any other.
  bool dispatch_focus_action(const action::Action& action, el::tx::Tx& frame_tx);
  bool dispatch_pointer_action(const action::Action& action, el::tx::Tx& frame_tx);
  bool dispatch_text_action(const action::Action& action, el::tx::Tx& frame_tx);
  bool dispatch_key_action(const action::Action& action, el::tx::Tx& frame_tx);
  bool dispatch_watch_action(const action::Action& action, el::tx::Tx& frame_tx);
  bool dispatch_drag_action(const action::Action& action, el::tx::Tx& frame_tx);
  // The handlers of the live, not leaving, node of key `path`.
  const el::handler_set::Handlers* live_handlers_at(std::string_view path) const;
  const el::handler_set::RareHandlers* live_rare_handlers_at(std::string_view path) const;
  // A handler's transaction merged into the frame's; answers whether state changed.
  bool finish_handler_turn(el::tx::Tx& frame_tx, el::tx::Tx& tx, bool result, bool named);
  // `run` given a fresh transaction, finished as above.
  template <class Run>
  bool run_handler_turn(el::tx::Tx& frame_tx, const Run& run, bool named = true);
  void log_action_line(std::string_view word, std::string_view key);
  // route_key's steps; each answers whether it took the key.
  struct KeyRoute;
  bool offer_key_to_focus_chain(const KeyRoute& route, el::tx::Tx& tx);
  bool offer_key_to_playground(const KeyRoute& route, el::tx::Tx& tx, bool& scene_hooked);
  // Tab in a focused editor that indents with it.
  bool tab_edits_focused_input(const edit::keys::KeyEvent& key, el::tx::Tx& tx);
  bool route_plain_key(const KeyRoute& route, std::uint8_t physical, el::tx::Tx& tx);
  bool move_focus_by_tab(const KeyRoute& route, std::uint8_t physical, el::tx::Tx& tx);
  bool act_on_focused_node(const KeyRoute& route, el::tx::Tx& tx);
  bool step_focused_value(const el::focus::FocusSpec& focus, edit::keys::Key::Kind kind, el::tx::Tx& tx);
  bool move_in_focus_group(const KeyRoute& route, std::uint32_t group, const el::focus::FocusSpec* focus,
                           el::tx::Tx& tx);
  // Text editing in the focused input, for the keys that edit.
  bool edit_input_with_key(const edit::keys::KeyEvent& key, el::tx::Tx& tx);
  bool route_selection_or_menu_key(const KeyRoute& route, el::tx::Tx& tx);
  bool scroll_by_page_key(const KeyRoute& route);
  // apply's steps, in order: the new node list, the boxes layout gave it, unseen presence, the
  // node pass, the old nodes that leave with the list's install, and what follows the install.
  struct CommitRestore;
  std::uint32_t make_node_list(CommitRestore& restore, std::size_t spare_placeholders, std::size_t& made,
                               std::size_t& runs_filled);
  void place_committed_boxes();
  void mark_unseen_presence(const std::vector<types::Node>& old, bool first);
  void run_node_pass(const std::vector<types::Node>& old, const StepContext& step, bool instant_all,
                     const std::vector<std::uint32_t>& a11y_facts_of, std::vector<std::uint32_t>& a11y_facts_now);
  void retire_old_nodes(std::vector<types::Node>& old, const StepContext& step, std::size_t kept_from,
                        std::uint32_t arena_flags, std::vector<std::pair<types::NodeId, el::El>>& was_leaving,
                        std::vector<LeavingText>& was_leaving_texts);
  void finish_commit(std::size_t kept_from, std::vector<std::uint32_t>& a11y_facts_now, bool measured);
  // build_paint's steps: the walk's start and order, its scopes and regions, and each node's
  // steps in turn (opacity, box, pixels, culling, layers, drawing, records, children).
  struct PaintPass;
  struct NodePaint;
  PaintPass begin_paint_pass();
  std::vector<std::uint32_t> paint_order(PaintPass& pass) const;
  void close_paint_scope(PaintPass& pass);
  void open_paint_scope(std::uint32_t node, const render::Instance& opener);
  void push_paint_regions(const PaintPass& pass, std::uint32_t i, const types::Rect& drawn);
  bool place_anchored(const PaintPass& pass, std::uint32_t i, const el::Anchor& spec, types::Inh& from);
  void note_paint_loop(const NodePaint& np);
  void paint_node(PaintPass& pass, std::uint32_t i, bool launched_any);
  bool weigh_node_opacity(NodePaint& np);
  bool place_node_box(const PaintPass& pass, NodePaint& np);
  void snap_node_box(const PaintPass& pass, NodePaint& np);
  void cull_node(const PaintPass& pass, NodePaint& np);
  void open_node_layers(PaintPass& pass, NodePaint& np);
  void draw_node(const PaintPass& pass, NodePaint& np);
  void draw_node_box(const PaintPass& pass, const NodePaint& np);
  void draw_node_focus_ring(const PaintPass& pass, const NodePaint& np);
  void draw_node_content(const PaintPass& pass, const NodePaint& np);
  void finish_node_records(const NodePaint& np);
  void clip_node_children(const PaintPass& pass, NodePaint& np);
  bool virtual_settle();
  void commit_now(el::tx::Tx& frame_tx, PassResult& pass, bool rebuild_mark, bool relayout_mark, bool moved_reads,
                  bool virtual_wants);
  void commit_with(el::tx::Tx& frame_tx, std::uint16_t commit_reasons);
  void clock_phase(double length, double motion_part, double rest_part);
  std::optional<std::uint32_t> node_at_path(std::string_view path) const;

  records::Window window_;
  records::Requests requests_;
  records::Clock clock_;
  records::Frame frame_;
  records::Commit commit_;
  records::Arena arena_;
  records::Layout layout_;
  records::Reads reads_;
  records::Paint paint_;
  records::Presence presence_;
  records::Motion motion_;
  records::Growth growth_;
  records::Flight flight_;
  records::VirtualRows virtual_rows_;
  records::Scrolling scrolling_;
  records::Focus focus_;
  records::Keys keys_;
  records::Selection selection_;
  records::Pointer pointer_;
  records::Hover hover_;
  records::FileDrag file_drag_;
  records::Accessibility accessibility_;
  records::Listing listing_;
  records::Tooling tooling_;
  records::Live live_;
  states::States states_;
};

namespace anchor {
// The point an anchored element `placed` is zoomed about: on its edge that faces the target, at
// the start, the middle or the end of that edge as the element is aligned.
std::array<float, 2> zoom_origin(const el::Anchor& spec, const Rect& placed, const Rect& target);
}  // namespace anchor

namespace sticky {
// Where the node is shown: its layout rectangle less the scroll offsets above it, moved by its
// own and its ancestors' sticky shifts, and placed against its anchor (an anchor already on the
// chain being placed is ignored, so that anchors naming each other end).
Rect anchored_target(const RuntimeCore& runtime, std::uint32_t node, float area_width, float area_height);
// The same on the rectangles the layout pass has just placed, before the commit hands them to
// the nodes: for the layout's own reads of where a target shows.
Rect laid_out_target(const RuntimeCore& runtime, std::uint32_t node, float area_width, float area_height);
}  // namespace sticky

// A key as event-log lines print it: "Tab", "Text(\"a\")", "Command('c')", "Function(10)".
std::string key_debug(const edit::keys::Key& key);

// The result a queued file-dialog answer carries: a refusal is the dialog's error.
RuntimeCore::DialogResult dialog_result(const action::FileDialogAnswer& answer);

namespace detail {
template <class S>
states::States states_of(S& state) {
  if constexpr (requires { state.states(); }) {
    return state.states();
  } else {
    return states::States(state);
  }
}
// Built before the core, so that the core's handle can refer to the state.
template <class S>
struct StateBox {
  std::unique_ptr<S> state;
};
}  // namespace detail

template <class S>
class Runtime : private detail::StateBox<S>, public RuntimeCore {
 public:
  using View = std::function<el::El(S&)>;
  // A view that reads its build context as well.
  using ContextView = std::function<el::El(S&, cx::Cx&)>;

  Runtime(S state, Config config, View view = {})
      : detail::StateBox<S>{std::make_unique<S>(std::move(state))},
        RuntimeCore(detail::states_of(*detail::StateBox<S>::state), std::move(config)),
        view_(std::move(view)) {}
  Runtime(S state, Config config, ContextView view)
      : Runtime(std::move(state), std::move(config), with_context(std::move(view))) {}
  explicit Runtime(S state) : Runtime(std::move(state), Config{}) {}
  Runtime(Runtime&&) noexcept = default;

  S& state() { return *detail::StateBox<S>::state; }
  void set_view(View view) { view_ = std::move(view); }
  void set_view(ContextView view) { view_ = with_context(std::move(view)); }

 protected:
  el::El view() override { return view_ ? view_(state()) : el::group(); }

 private:
  // Every build runs inside a context, so the view finds the one of its build.
  static View with_context(ContextView view) {
    return [view = std::move(view)](S& s) {
      if (cx::Cx* cx = cx::current()) return view(s, *cx);
      cx::Cx none;
      return view(s, none);
    };
  }
  View view_;
};

}  // namespace kivra::runtime
