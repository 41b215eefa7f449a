#pragma once
// The runtime of one window or overlay: it owns the window's state, its retained node arena and
// everything that lives between two frames, and is reached through its entry points. All of its
// algorithms live in `RuntimeCore`, which reaches the state through `States`; `Runtime<S>` only
// holds the typed state and view, so adding a window type adds no algorithm code.

#include "kivra/runtime/basis.hpp"
#include "kivra/runtime/window/window_record.hpp"
#include "kivra/runtime/requests/requests_record.hpp"
#include "kivra/runtime/frame/clock_record.hpp"
#include "kivra/runtime/frame/frame_record.hpp"
#include "kivra/runtime/commit/commit_record.hpp"
#include "kivra/runtime/nodes/arena_record.hpp"
#include "kivra/runtime/layout/layout_record.hpp"
#include "kivra/runtime/rebuild/reads_record.hpp"
#include "kivra/runtime/paint/paint_record.hpp"
#include "kivra/runtime/motion/presence_record.hpp"
#include "kivra/runtime/motion/motion_record.hpp"
#include "kivra/runtime/motion/growth_record.hpp"
#include "kivra/runtime/motion/flight_record.hpp"
#include "kivra/runtime/scroll/virtual_rows_record.hpp"
#include "kivra/runtime/scroll/scrolling_record.hpp"
#include "kivra/runtime/keys/focus_record.hpp"
#include "kivra/runtime/keys/keys_record.hpp"
#include "kivra/runtime/selectable/selection_record.hpp"
#include "kivra/runtime/pointer/pointer_record.hpp"
#include "kivra/runtime/pointer/hover_record.hpp"
#include "kivra/runtime/pointer/file_drag_record.hpp"
#include "kivra/runtime/a11y/accessibility_record.hpp"
#include "kivra/runtime/listing/listing_record.hpp"
#include "kivra/runtime/trace/tooling_record.hpp"
#include "kivra/runtime/rebuild/live_record.hpp"

namespace kivra::runtime {

// Each room's steps: static functions over the runtime, friends of it (each folder's steps.hpp).
struct A11ySteps;
struct CommitSteps;
struct FrameSteps;
struct KeySteps;
struct ListingSteps;
struct MotionSteps;
struct NodeSteps;
struct PaintSteps;
struct PointerSteps;
struct RebuildSteps;
struct RequestSteps;
struct ScrollingSteps;
struct SelectionSteps;
struct TextSteps;
struct TraceSteps;
struct WindowSteps;
struct RuntimeTestAccess;

class RuntimeCore {
 public:
  friend struct A11ySteps;
  friend struct CommitSteps;
  friend struct FrameSteps;
  friend struct KeySteps;
  friend struct ListingSteps;
  friend struct MotionSteps;
  friend struct NodeSteps;
  friend struct PaintSteps;
  friend struct PointerSteps;
  friend struct RebuildSteps;
  friend struct RequestSteps;
  friend struct ScrollingSteps;
  friend struct SelectionSteps;
  friend struct TextSteps;
  friend struct TraceSteps;
  friend struct WindowSteps;
  // Tests only: writes the records directly to set up a case (kivra/testing/runtime_access.hpp).
  friend struct RuntimeTestAccess;

  RuntimeCore(states::States states, Config config);
  RuntimeCore(RuntimeCore&&) noexcept;
  RuntimeCore& operator=(RuntimeCore&&) = delete;
  RuntimeCore(const RuntimeCore&) = delete;
  virtual ~RuntimeCore();

  // The state handlers act on: the real state, or while a playground is open what it stages
  // (playground::handler_target), with the playground itself as the second target.
  states::States& states() { return target_; }
  // The window's own state, whatever the playground stages: the window's hooks get it.
  states::States& real_states() { return states_; }
  // Brings the handlers' state in line with the playground's stages.
  void retarget_states();

  // The window's state, one record per concern (each concern folder's *_record.hpp), to read. It
  // changes through the entry points below and the concerns' steps, which hand a helper of
  // theirs the records it changes; tests that set up a record write it through
  // RuntimeTestAccess (kivra/testing/runtime_access.hpp).
  const records::Window& window() const { return window_; }
  const records::Requests& requests() const { return requests_; }
  const records::Clock& clock() const { return clock_; }
  const records::Frame& frame() const { return frame_; }
  const records::Commit& commit() const { return commit_; }
  const records::Arena& arena() const { return arena_; }
  const records::Layout& layout() const { return layout_; }
  const records::Reads& reads() const { return reads_; }
  const records::Paint& paint() const { return paint_; }
  const records::Presence& presence() const { return presence_; }
  const records::Motion& motion() const { return motion_; }
  const records::Growth& growth() const { return growth_; }
  const records::Flight& flight() const { return flight_; }
  const records::VirtualRows& virtual_rows() const { return virtual_rows_; }
  const records::Scrolling& scrolling() const { return scrolling_; }
  const records::Focus& focus() const { return focus_; }
  const records::Keys& keys() const { return keys_; }
  const records::Selection& selection() const { return selection_; }
  const records::Pointer& pointer() const { return pointer_; }
  const records::Hover& hover() const { return hover_; }
  const records::FileDrag& file_drag() const { return file_drag_; }
  const records::Accessibility& accessibility() const { return accessibility_; }
  const records::Listing& listing() const { return listing_; }
  const records::Tooling& tooling() const { return tooling_; }
  const records::Live& live() const { return live_; }

  // --- The host's settings of the window, each stored as given between frames; what follows from
  // a change is asked for by the caller (`request_rebuild`, `request_relayout`).
  void set_size(float width, float height) { window_.width = width; window_.height = height; }
  void set_pixel_scale(float scale) { window_.pixel_scale = scale; }
  void set_visible(bool visible) { window_.visible = visible; }
  void set_appearance(theme::Appearance appearance) { window_.appearance = appearance; }
  void set_reduced_motion(bool reduced) { window_.reduced_motion = reduced; }
  void set_scroll_bars(system_settings::ScrollBarPrefs bars) { window_.scroll_bars = bars; }
  void set_host_flag(bool flag) { window_.host_flag = flag; }
  void set_content_fit(bool fit) { window_.content_fit = fit; }
  // The height the content asked the window for, as a commit of that content locks it.
  void lock_height(std::optional<float> height) { window_.locked_height = height; }
  void set_transparent_background(bool transparent) { window_.transparent_background = transparent; }
  // Whether the window's target writes sRGB, so colours go to it linear.
  void set_srgb_output(bool srgb) { window_.srgb_output = srgb; }
  // Starts the window title's animation towards `title`.
  void start_title(std::string title) { window_.title.start(std::move(title)); }
  void set_tick_hook(decltype(records::Window::tick_hook) hook) { window_.tick_hook = std::move(hook); }
  void set_window_focus_hook(decltype(records::Window::window_focus_hook) hook) {
    window_.window_focus_hook = std::move(hook);
  }
  // What the window focus hook answered the window (records::Window::window_focus_request).
  void request_window_focus(std::uint8_t request) { window_.window_focus_request = request; }
  void set_key_hook(decltype(records::Keys::key_hook) hook) { keys_.key_hook = std::move(hook); }
  void set_copy_label(std::function<std::string()> label) { pointer_.copy_label = std::move(label); }
  void set_double_click_interval(double seconds) { pointer_.double_click_interval = seconds; }
  void set_full_keyboard_access(bool on) { focus_.full_keyboard_access = on; }
  // Runs the clock on the host's time from `origin`; none: the simulated clock.
  void set_clock_origin(std::optional<records::Clock::time_point> origin) { clock_.origin = origin; }
  void set_text_system(std::shared_ptr<text::TextSystem> text) { layout_.text = std::move(text); }
  // Links open through `opener` (the window's own opener once the host has one).
  void open_urls_with(decltype(records::Requests::url_opener) opener) {
    requests_.opens_urls = true;
    requests_.url_opener = std::move(opener);
  }
  void set_popup_presenter(std::function<void(popup_menu::Show)> presenter) {
    requests_.popup_presenter = std::move(presenter);
  }
  void set_tracker(std::shared_ptr<action_tracker::ActionTracker> tracker) { tooling_.tracker = std::move(tracker); }
  void set_event_logging(bool on) { tooling_.event_logging = on; }
  // The lines logged since the last take (records::Tooling::event_log).
  std::vector<std::string> take_event_log() { return std::exchange(tooling_.event_log, {}); }
  // Starts noting the animated tracks the frames run, for a run that writes its tree.
  void record_animated_tracks() { tooling_.animated_seen.emplace(); }
  // The reasons the commits of the frame gave for it, cleared for the next frame's.
  std::uint16_t take_frame_reasons() { return std::exchange(frame_.reasons, 0); }
  // Starts or ends recording a motion trace of the scene (none ends it).
  void set_motion_trace(std::optional<kivra_motion::trace::MotionTrace> trace) { motion_.scene.set_trace(std::move(trace)); }
  // The motion trace being recorded, for the host to add its own channels; none while none is.
  kivra_motion::trace::MotionTrace* motion_trace() { return motion_.scene.trace ? &*motion_.scene.trace : nullptr; }
  // The scene's sampling error since the last take: the edges sampled and the largest error.
  std::pair<std::size_t, float> take_sampling_error() { return motion_.scene.sampling_error(); }
  // The motion store's retargets since the last take: the lanes retargeted and the largest jump
  // of velocity among them (points a second). The first take switches the counting on and has none.
  std::optional<std::pair<std::uint64_t, float>> take_retarget_stats() {
    auto& stats = motion_.scene.store.retarget_stats;
    if (!stats) {
      stats.emplace();
      return std::nullopt;
    }
    return std::pair{std::exchange(stats->count, 0), std::exchange(stats->largest_jump, 0.0F)};
  }
  void install_playground(std::unique_ptr<playground::Playground> playground) {
    tooling_.playground = std::move(playground);
  }

  // --- What the next frame must do again, asked for by the host.
  void request_rebuild() { frame_.needs_rebuild = true; }
  void request_relayout() { frame_.needs_relayout = true; }
  void request_repaint() { frame_.repaint = true; }
  // The next commit keeps what the user looks at in place (the window was shown or resized).
  void mark_anchored_rebuild() { scrolling_.anchored_mark = true; }
  // Drops the transaction the frames collected and have not committed.
  void drop_pending_tx() { frame_.pending = el::tx::Tx{}; }
  // Queues an action for the next frame's action pass.
  void post_action(action::Action action) { frame_.actions.push(std::move(action)); }

  // --- Modifiers and pointer as the host tracks them.
  void set_modifiers(el::tx::Modifiers modifiers) { keys_.modifiers = modifiers; }
  void note_shift_held(bool held) { keys_.shift_held = held; }
  // Aims the next paste at the element `paste_key` names now.
  void aim_paste() { keys_.paste_into = paste_key(); }
  // Moves the pointer and the press's start by (-dx, -dy) points: the window itself moved by
  // (dx, dy) under them.
  void shift_pointer(float dx, float dy);
  // The drag out of the window that a press started, for the host to begin; none when none waits.
  std::optional<records::Pointer::DragOutSession> take_drag_out() { return pointer_.take_drag_out(); }

  // --- Window requests the host settles itself.
  void clear_pending_minimize() { requests_.pending_minimize = false; }
  // Refuses the pending file dialog with `reason` (the window cannot show it): the handler hears
  // the refusal; nothing when no dialog is pending.
  void refuse_file_dialog(std::string reason);
  // Queues a shown dialog's answer, dropping the pending and presented dialog when it is the one
  // answered (a newer one stays in place).
  void queue_file_dialog_answer(action::FileDialogAnswer answer);
  // The requests the window host takes to carry out, each answered once.
  bool take_pending_minimize() { return std::exchange(requests_.pending_minimize, false); }
  std::optional<bool> take_pending_close() { return std::exchange(requests_.pending_close, std::nullopt); }
  std::optional<ResizeRequest> take_resize_request() { return std::exchange(window_.resize_request, std::nullopt); }
  // Whether the title changed since the host last took it; the text is `window().title.text`.
  bool take_title_change() { return std::exchange(window_.title.changed, false); }
  // What the window focus hook asked of the window (records::Window::window_focus_request).
  std::uint8_t take_window_focus_request() { return std::exchange(window_.window_focus_request, std::uint8_t{2}); }
  bool take_clipboard_clear() { return std::exchange(requests_.clear_requested, false); }
  std::optional<clipboard::ClipboardWrite> take_clipboard_write() {
    return std::exchange(requests_.pending_write, std::nullopt);
  }
  std::optional<std::optional<std::string>> take_clipboard_paste() {
    return std::exchange(requests_.pending_paste, std::nullopt);
  }
  std::vector<std::uint64_t> take_clipboard_reads() { return std::exchange(requests_.queued_reads, {}); }
  // Forgets the pending and the presented file dialog.
  void drop_file_dialog() {
    requests_.file_dialog.reset();
    requests_.presented_dialog.reset();
  }
  // Forgets the queued pop-up menus and the one showing.
  void drop_popup_menus() {
    requests_.popup_queue.clear();
    requests_.menu_showing = false;
  }
  // The image atlas's pages for the renderer to upload, which marks them clean.
  auto& image_pages() { return paint_.image_atlas.pages; }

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
  void apply(BuiltTree tree, const el::tx::Tx& frame_tx);
  // What a commit hands its tree installation, once the new arena is in place.
  struct CommitResult {
    std::vector<types::Node> old;  // the previous list, the nodes of moved runs taken out
    bool all_survived = false;     // every old node lives on in the new arena
    records::Commit::CommitSummary summary;
  };

  // --- Paint.
  // Builds this frame's display list from the committed node list into `display`; the frame
  // pass calls it once a frame, and the renderer reads `display.draws`.
  void build_paint();
  const std::vector<render::Instance>& draw_list() const { return paint_.display.draws; }
  // The media elements' native surfaces, placed in the draw list by their orders.
  const std::vector<render::SurfaceDraw>& surface_draws() const { return paint_.display.surfaces; }
  void note_retained_layers() { paint_.paint_scratch.caches.note_retained(paint_resources().retained_layer_keys); }
  // The glyph atlas pages and retained layer keys the renderer reads with this frame's list.
  render::PaintResources& paint_resources();
  // The atlas quad of an icon rastered at `size` device pixels; none when it cannot be drawn.
  std::optional<blend::AtlasQuad> icon_quad(const text::icon::Icon& icon, std::uint32_t size, float x, float y) const;
  // A lookup of a node by its path through the path-to-id map and the node-id index.
  std::optional<std::uint32_t> find_path(std::string_view path) const;

  // --- Exit masks: whether a node leaves with itself or an ancestor. The frame pass builds the
  // answer for every node before it paints and drops it once the frame's last reader ran.
  void build_exit_mask();

  // --- The post-layout frame pass: the clock and the scene's time, departed nodes swept, the
  // exit mask, paint and the reasons the window needs further frames. Answers whether anything
  // asks for another frame.
  bool advance_frame(std::uint8_t flags, double dt);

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
  // Between frames: the tick hook run without a frame (true: a frame is wanted), the wake
  // schedule brought up to date, and the main window's idle test (2: draw a frame now, 1: a
  // frame soon, 0: may sleep).
  bool tick();
  bool catch_up();
  // The same busy test for an overlay's runtime, without ticking.
  bool is_idle() const;
  bool has_pending_work() const;
  // Whether input taken waits for its turn: a queued action or a rebuild not yet committed.
  bool input_pending() const;
  // Whether the scene's motion or a scroll's glide still runs, so that drawn places still change.
  // A loop is no such motion: it never comes to rest.
  bool moving() const;
  // The wake-after durations the transactions collected: held back to the runtime's time now
  // (true; `catch_up` schedules them from there), or scheduled now (false).
  void defer_wakes(bool defer);

  // --- The clock as the window host's pacing reads it.
  std::optional<double> current_time(records::Clock::time_point now) const;
  std::optional<double> first_wake() const;
  bool rebuild_pending() const { return frame_.needs_rebuild; }


  // --- Layout: the retained layout store and, per arena node, its slot, its layout fields and
  // its text laid out at the final width (none without text or a text system).
  std::optional<layout_pass::Measurement> measure();

  // --- Node arena and indexes.
  // The first node that answers to a keyed query: through the index while it describes the arena,
  // else by a scan.
  std::optional<std::uint32_t> first_keyed(std::string_view query) const;

  // --- Layout reads and layout watches.
  // Whether a read's box moved since it was seen; on a change, or with `force`, the seen boxes
  // become the current ones. Without `reads` the runtime's own list is compared; a given list
  // becomes the runtime's.
  bool layout_reads_changed(std::optional<std::vector<layout_read::LayoutRead>> reads, bool force) {
    return layout_reads_changed(std::move(reads), nullptr, force);
  }
  // The same against `list` in place of the arena, when given.
  bool layout_reads_changed(std::optional<std::vector<layout_read::LayoutRead>> reads, const layout_read::NodeList* list,
                            bool force);
  // Queues a watch action for each watched node whose box moved since it was last reported;
  // `quiet` only records the boxes. Answers whether anything was queued.
  bool queue_layout_reads(bool quiet, bool drawn);
  // Stores the window's screen origin; when it changed, drawn boxes are reported again and the
  // answer is true.
  bool set_screen_origin(float x, float y);

  // --- Turns, actions and time.
  // The element an arena node was committed from; none while the retained tree does not list
  // the arena (a commit stopped half way).
  const el::El* element_of(std::uint32_t node) const {
    return commit_.retained_tree.nodes.size() == arena_.nodes.size() ? &commit_.retained_tree.nodes[node].element() : nullptr;
  }
  // --- Leaving texts. Beside `leaving_elements`, by id: the text a kept leaving node was last
  // laid out to, how it was cut and its text insets (left, top, right, bottom, points), so that
  // its text shows where and as it was through its exit. Renewed by each commit, dropped by the
  // sweep with the node.
  // The laid-out text paint draws for the arena node at `node`: its own, or the one it left
  // with; no layout without text.
  struct PaintedText {
    const text::SharedLayout* layout = nullptr;
    std::optional<text_layout::Elision> elision;
    std::array<float, 4> insets{};
  };
  // --- Commit bookkeeping (commit/leaving_text.cpp, commit/bookkeeping.cpp).
  // Hides again the secret a node kept at `at` showed as it left, and lays it out for its last box.
  // --- Turned nodes, as the last paint turned them. Whether the window point (points) lies on
  // the node whose unturned box is `box`: the plain box test when the node has no turn.
  // Advances every scroll state by `dt` seconds: touch momentum, inertia, glides and bottom
  // following, keeping each offset in range; with 0, after layout changes without time passing.
  // Answers whether anything still moves.
  bool step_scrolling(float dt);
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

  // --- Wheel and gestures.
  // One wheel event at a known pointer position: grouped into a gesture, offered to the
  // elements under the pointer that take the wheel, else scrolling the container there.
  void wheel_input(const input::canvas_input::WheelEvent& event);
  // A magnify (0), rotate (1) or smart magnify (2) for the elements under the point that take it.
  void gesture_input(std::uint8_t kind, float delta, float x, float y, std::uint8_t phase);
  // Scripted flings: the container under the point coasts from the given speed.
  void fling_x(float x, float y, float vx, float vy);
  void fling_y(float x, float y, float vy);
  // One touch event (phase 0 started, 1 moved, 2 ended, 3 cancelled) at (x, y) points, `time`
  // seconds on the touch clock. One finger is followed at a time: it presses like a pointer and,
  // once it has moved 8 points, either keeps acting as the pointer or scrolls the container under
  // it with a rubber band past the ends and a fling on lift.
  void touch_input(std::uint64_t id, std::uint8_t phase, float x, float y, double time);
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
  // Opens or records each URL; a failure to open is reported on standard error.
  void open_url(std::vector<el::tx::UrlRequest> requests);
  // --- The element listing, the bare leaves and the motion queries of tooling and paint.
  // One entry per node the scene presents, in arena order; `element_info` gives node p's.
  elements::ElementListing elements() const;
  // --- The listing's index (listing_index.cpp): each arena position's scene slot and newest
  // track, noted by the first full listing after a commit or sweep, or carried over by the commit
  // that follows a listing (a commit that nobody lists pays nothing for it), so that the listing
  // reads them by position instead of hashing ids.
  // A note answers only while it names the node at its position, its slot still holds that node
  // and the store has linked or unlinked no track since; otherwise the ids are looked up.
  // A note also keeps the look bits of the node's tracks, worked out from its head by the first
  // listing that reads them (`kListedLooksUnknown` until then), so that a note carried over
  // carries them too.
  // Notes `listed_records` unless they were taken for this arena already.
  void index_listed_records() const;
  // --- The kept listing (elements_kept.cpp). `listed_facts` holds, by arena position, what the
  // listing reads of each node's element, noted by the first full listing after a commit or sweep
  // (a commit that nobody lists pays nothing for it); `listing_keep` the last
  // listing and the stamp of what it was made from, so that a window unchanged since answers a
  // listing that shares it. Commits, frame steps, paints, input and the scene's and store's
  // changes move the stamp; code that edits the tables the listing reads outside those calls
  // `mark_listing_stale`. Nothing listed inside a frame step is kept (`ListingHold`).
  class ListingHold {
   public:
    explicit ListingHold(RuntimeCore& rt) : rt_(rt) {
      ++rt_.listing_.listing_holds;
      rt_.frame_.still_step = false;
    }
    // A step that changed nothing the listing reads (`still_step`) leaves the kept one standing.
    ~ListingHold() {
      --rt_.listing_.listing_holds;
      if (!rt_.frame_.still_step) rt_.listing_.mark_stale();
      if (rt_.listing_.listing_holds == 0) rt_.listing_.stepped_generation = rt_.listing_.listing_generation;
    }
    ListingHold(const ListingHold&) = delete;
    ListingHold& operator=(const ListingHold&) = delete;

   private:
    RuntimeCore& rt_;
  };
  // The listing walked afresh, which `elements` answers whenever the kept one is stale.
  elements::ElementListing listed_afresh() const;
  // The listing's walk into `out`. With `keep`, it notes there what a later walk needs to write
  // over `out` in place; with `patch` too, `out` is that kept listing, and the subtrees the last
  // paint took over at their places keep their entries. False when a walk in place cannot
  // answer: `out` is then half written over.
  // `Keeps` false: a walk with neither, compiled without them.
  template <bool Keeps>
  bool listing_walk(elements::ElementListing& out, records::Listing::ListingKeep* keep, bool patch) const;
  // Notes `listed_facts` unless they already hold for this arena.
  void note_listed_facts() const;
  // How tall the content wants the window, in points on the device pixel grid and at least 1: the
  // view built afresh and laid out at the window's width without a height, its first root's
  // height. Nothing the window shows or commits next moves; the memo results the build made are
  // kept for the next rebuild.
  float content_height();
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
  // `edit_focused` with the kept copy of the text in a `Kept` string (kivra/runtime/keys/edit_focused.hpp).
  template <class Kept>
  bool edit_focused_keeping(const edit::keys::KeyEvent& key, el::tx::Tx& tx);
  std::uint8_t paste_target(std::optional<std::string_view> key) const;
  std::optional<std::string> focused_name() const;
  // The steps every such edit of a field shares: its editor is marked secure with the field,
  // `on_change` hears a changed text, and the outcome's copy, blur and submit are carried out.
  using TextOperation = std::function<edit::input::InputOutcome(edit::TextEdit&)>;
  void edit_text(const el::InputSpec& input, const TextOperation& operation, el::tx::Tx& tx);
  // Queues an input-method event from the window layer.
  void queue_ime(edit::ime::Ime event);
  // Whether the node is drawn with the focus ring: focus shows, and walking up from the node the
  // focused element comes before any other focusable one. Paint asks it of every node, so the
  // answers are found in one pass over the arena after each focus move or new arena.
  bool focus_ring_on(std::uint32_t node) const;
  // Whether a node is focusable: by its focus flag, or as an input editing text bound to the state.
  bool focusable(std::uint32_t node) const;

  // --- Key routing: who receives a key press, and what the framework does with it by itself.
  // Routes one key press; true when some step handled it.
  bool route_key(const edit::keys::KeyEvent& key, bool repeat, el::tx::Tx& tx);
  // Every key release of the window: queued as a key-up, or dropped; answers whether queued.
  bool queue_key_up(Rc<const edit::keys::KeyEvent> event);
  // Moves keyboard focus to `path`, running the focus-loss handler of the element losing it;
  // answers whether the view must be built again to show the change.
  bool set_focus(std::optional<std::string> path, bool ring);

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
  // The first live node whose key path is `path`.
  std::optional<std::uint32_t> node_by_key(std::string_view path) const;
  // The rectangles (window points) of one range of node n, one per line piece.
  void push_range_rects(std::uint32_t n, std::uint64_t start, std::uint64_t end, std::vector<Rect>& out) const;
  Rc<const selectable::text_selection::TextSelection> text_selection() const;
  // What copying the selection yields: a formatter's text, else the joined plain text.
  std::optional<std::string> selected_text() const;
  bool select_all();
  // The cursor for where the pointer is now: the anchor's during a selection drag, the I-beam
  // over an editable field without a cursor of its own, else the nearest element cursor.
  cursor::Cursor pointer_cursor() const;

  // --- Selection across virtual lists: ends in rows that are not mounted resolve to the row's
  // held texts, and copies and requests reach rows built only for them.
  struct SelectionPoint {
    std::optional<std::uint32_t> node;  // a mounted text, else a held piece
    std::size_t list = 0;               // slot in `virtual_lists`
    std::size_t piece = 0;              // in that list's held texts
    friend bool operator==(const SelectionPoint&, const SelectionPoint&) = default;
  };
  using OrderKey = std::array<std::uint64_t, 3>;
  const selectable::virtual_selection::OffscreenText& held_piece(const SelectionPoint& p) const;
  std::string point_text(const SelectionPoint& p) const;

  // --- Hit testing, over the regions the last paint recorded.
  std::optional<std::uint32_t> hit_test(float x, float y) const;
  std::optional<std::pair<action::Point, action::Point>> drop_point(std::string_view key,
                                                                   std::optional<action::Point> point) const;
  // The first live node with the key: not leaving, and it and its ancestors in the scene.
  std::optional<std::uint32_t> find_keyed(std::string_view key) const;
  // Whether the node takes a press or a hover; a node that does not is transparent.
  bool takes_pointer(std::uint32_t node) const;

  // --- Accessibility. Nothing is built until the platform asks (`activate_accessibility`);
  // from then on `accessibility_tree` gives what changed since its last answer.
  std::optional<std::uint32_t> active_descendant(std::uint32_t node) const;
  a11y_tree::A11yPlan a11y_plan() const;
  std::optional<a11y::TreeUpdate> accessibility_tree();
  a11y::TreeUpdate full_accessibility_tree() const;
  // Creates the cache when missing, names the window and makes the next update a full one.
  void activate_accessibility(std::string window_name);
  void drop_accessibility();
  // Queues the input action an assistive request stands for; false: refused.
  bool run_a11y_action(const a11y::ActionRequest& request);
  // Recomputes the scope and its mask from the arena; the commit and the frame pass call it.
  void update_focus_scope();
  const records::Pointer::PointerNodes& pointer_nodes() const;
  // The positions in the hit list of the regions that hold a point, in paint order: one scan
  // of the list per point and paint, shared by the hit test, the moves and hover.
  const std::vector<std::uint32_t>& regions_at(float x, float y) const;

  // --- Pointer press, move and release, in window points.
  void pointer_down(float x, float y);
  void pointer_move(bool moved, float x, float y);
  void pointer_up(float x, float y);
  void button_down(std::uint16_t button, std::uint16_t other, float x, float y);
  void button_up(std::uint16_t button, std::uint16_t other, float x, float y);
  void secondary_press(float x, float y);
  void secondary_release(float x, float y);
  void open_selection_menu(std::uint32_t n, float x, float y);
  // The window point a scripted pointer event aims at for a named target: the drawn centre of
  // the first element, not leaving, whose key is the name or ends with "/" and the name (a name
  // with a slash), or whose label is the name (a name without one); failing that, the first box
  // of the first link with that target, then of the first named highlight the name selects.
  std::optional<action::Point> target_center(std::string_view name) const;
  // The regions of the texts' parts for tooling: flight sources, then links, then marks, each in
  // arena and text order. A link or mark with no drawn box has none.
  std::vector<TextRegion> text_regions() const;
  void pointer_left();
  // Keeps a primary release at (x, y) while the press in progress is held; whether it kept it.
  bool hold_release(float x, float y);

  // --- Links, the hover and drop targets, the routing filters and help tracking.
  // The line boxes of every link (and every highlight) of text node n placed in `rect`, window
  // points, in span order; none without text or a layout. Links take the node's raster scale,
  // highlights the one given.
  std::vector<links::Box> link_boxes(std::uint32_t n, const Rect& rect) const;
  // The element that takes dragged files, with the paths it accepts and refuses in drag order:
  // the start node or its nearest ancestor that takes the drag, else the fallback.
  struct DropChoice {
    std::vector<std::filesystem::path> accepted;
    std::vector<std::filesystem::path> refused;
    std::uint32_t target = 0;
  };
  std::optional<DropChoice> drop_target(std::optional<std::uint32_t> start, std::optional<std::uint32_t> fallback,
                                        const std::vector<std::filesystem::path>& paths) const;
  // Moves the pointer for windows that redraw only on change; answers whether what is drawn
  // changes: the hover or the help region under the pointer.
  bool help_pointer_moved(float x, float y);
  // --- Motion beside the scene. The growth track of every element with a growth spec, stepped in
  // whole steps of 1/240 s with the remainder carried to the next frame.
  // The growth settings of a growth element's spec.
  static growth::Params growth_params(const el::GrowthSpec& spec);
  // --- Growth lists: the rows of each stack above grow on tracks of their own, by row node id;
  // the seconds the 1/240 s row steps have not used yet; and the string under which sticky keeps
  // ride a row.
  // The frame's growth: every growth element's own track, then every list's rows and slides by
  // `dt`, and the lifts they hand over moved into their scroller; true while anything moves.
  bool step_motion_tracks(float dt);
  // --- Rows that shrink and rows that lift while their stack commits. Rows whose shrink is hidden
  // above their stack while their bottom stays, by row id, with the row's key path; the rows of the
  // stack being committed that lift or hide, for the steps after the fold hold.
  // --- What kinds of elements the committed tree holds, set by every commit that lands, so that
  // paint opens its hover-group and cached-layer passes without looking at every element each
  // frame. A commit taken back leaves the flags of the tree it gives back.
  // --- Content slides. The node pass notes each row's first child that moved inside its row; once
  // the growth step has set the rows' tracks, the moves are handed to the rows' lists, and a move a
  // slide takes lands in the scene at once, since paint shows the slide instead.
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

  // --- Element flights and the node paint order.
  // The commit's flight steps: the landed test before its node pass, the matched ids gathered
  // before the pass (whether each node arrives), a staying flier landed or moved on in the pass,
  // the planner after it, and the trim at its end.
  struct MatchedEntry {
    Rc<const std::string> id;
    std::uint32_t position = 0;
    bool arriving = false;
  };
  // For a staying flier: unchanged (its travel runs on), landed on its new frame, or moved on to
  // it, with the carry its travel goes on from.
  struct FlyOn {
    bool unchanged = false;
    std::optional<kivra_motion::scene::Carry> carry;
  };
  // How paint draws a node with a flight-list entry: the offset that keeps a launched node fixed
  // against scrolling under it (sampled once per paint), and the size of the box a moving node's
  // travel path gives, when it differs from its laid-out size.
  struct FlightPaint {
    std::array<float, 2> offset{};
    std::optional<std::array<float, 2>> size;
  };

  // --- Hover and interaction states.
  struct DropFound {
    std::uint32_t node = 0;
    bool accepts = false;
    std::vector<std::filesystem::path> accepted;
    std::vector<std::filesystem::path> refused;
  };
  // The element a drop at the point would reach, and whether it accepts some of the paths.
  std::optional<std::pair<std::string, bool>> drop_target(const std::vector<std::string>& paths,
                                                          std::optional<action::Point> point) const;
  void begin_file_drag(std::vector<std::string> paths, std::optional<action::Point> point);

  // --- Tooling.
  // Interaction reports (runtime/trace/interaction_timing.cpp). The host calls finish_interaction after
  // every frame it handed over for presentation, with the instant it did and the instant the
  // frame was shown when the platform says; with tracing off they do nothing.
  void finish_interaction(std::chrono::steady_clock::time_point submitted,
                          std::optional<std::chrono::steady_clock::time_point> presented);

  // --- Scroll steps of the frame pass (reading and writing `scrolls`): the kept positions and
  // the reveal requests.
  // Before a rebuild: records where the elements the frame asked to keep were painted.
  // The row of the virtual list `list` that `key` names: its top in the list's content, height,
  // and the list's viewport height and content extent.
  struct VirtualRow {
    std::string list;
    double top = 0.0;
    double height = 0.0;
    double view = 0.0;
    double extent = 0.0;
  };


  // --- Drawn boxes after the last paint: the resting-box table by node id (the last reported
  // drawn rectangle and the last computed box), the frames since a scroll view last moved, and
  // whether some committed node watches or publishes its drawn box.

  // --- Live values between commits: the subscriptions of the mounted nodes' sources to this
  // window's wake (at most one per source), and whether the next frame must read the bindings
  // even without a wake.
  // Replaces the wake with one that calls `callback`, drops every subscription of the old one and
  // attaches the committed bindings to the new one.
  void reset_live_wake(std::function<void()> callback);
  // Subscribes the sources the mounted nodes bind and drops the subscriptions nobody binds any
  // more; run at the end of every commit.
  void attach_live_bindings();

 protected:
  virtual el::El view() = 0;

 private:
  bool hook_turn(const std::function<bool(states::States&, el::tx::Tx&)>& hook);
  // Whether the turn asked for anything beyond its wake-after list: a wake delay is no change.
  static bool asks_beyond_wakes(el::tx::Tx& tx);
  void serve_and_merge(el::tx::Tx& tx);
  bool root_has_window_focus_handler() const;
  struct PassResult {
    bool changed = false;
    bool quiet_changed = false;
    bool hover_seen = false;
    std::uint16_t frame_reasons = 0;
  };
  // `run` given a fresh transaction, finished as above.
  template <class Run>
  bool run_handler_turn(el::tx::Tx& frame_tx, const Run& run, bool named = true);
  // apply's steps, in order: the new node list, the boxes layout gave it, unseen presence, the
  // node pass, the old nodes that leave with the list's install, and what follows the install.
  struct CommitRestore;

  records::Window window_ ;
  records::Requests requests_ ;
  records::Clock clock_ ;
  records::Frame frame_ ;
  records::Commit commit_ ;
  records::Arena arena_ ;
  records::Layout layout_ ;
  records::Reads reads_ ;
  records::Paint paint_ ;
  records::Presence presence_ ;
  records::Motion motion_ ;
  records::Growth growth_ ;
  records::Flight flight_ ;
  records::VirtualRows virtual_rows_ ;
  records::Scrolling scrolling_ ;
  records::Focus focus_ ;
  records::Keys keys_ ;
  records::Selection selection_ ;
  records::Pointer pointer_ ;
  records::Hover hover_ ;
  records::FileDrag file_drag_ ;
  records::Accessibility accessibility_ ;
  records::Listing listing_ ;
  records::Tooling tooling_ ;
  records::Live live_ ;
  states::States states_ ;
  states::States target_ ;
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
