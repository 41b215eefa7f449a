#pragma once
// What RuntimeCore's entry points (runtime.hpp) and its records (each folder's *_record.hpp)
// share: the includes and forward declarations they need, the trees a build hands the commit, the
// commit's reusable buffers and the step's options.

#include <array>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/json_fwd.hpp"
#include "kivra/clipboard/client.hpp"
#include "kivra/render/color.hpp"
#include "kivra/pixels/image_atlas.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/el/virtual_list.hpp"
#include "kivra/el/file_dialog.hpp"
#include "kivra/flight/text_flight.hpp"
#include "kivra/growth/grow_track.hpp"
#include "kivra/input/canvas_input.hpp"
#include "kivra/input/input_event.hpp"
#include "kivra/memo/cache.hpp"
#include "kivra/playground/playground.hpp"
#include "kivra/runtime/actions/state_closure.hpp"
#include "kivra/runtime/actions/action.hpp"
#include "kivra/runtime/trace/action_tracker.hpp"
#include "kivra/runtime/layout/arena_scene.hpp"
#include "kivra/runtime/rebuild/cx.hpp"
#include "kivra/runtime/listing/elements.hpp"
#include "kivra/runtime/nodes/elision.hpp"
#include "kivra/runtime/keys/focus.hpp"
#include "kivra/runtime/nodes/held_element.hpp"
#include "kivra/runtime/pointer/input_click.hpp"
#include "kivra/runtime/nodes/key_index.hpp"
#include "kivra/runtime/commit/layout_reuse.hpp"
#include "kivra/runtime/layout/layout_pass.hpp"
#include "kivra/runtime/rebuild/layout_read.hpp"
#include "kivra/runtime/window/measured_layouts.hpp"
#include "kivra/runtime/selectable/virtual_selection.hpp"
#include "kivra/runtime/keys/modifier_keys.hpp"
#include "kivra/runtime/paint/exit_mask.hpp"
#include "kivra/runtime/paint/paint.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/paint/primitives.hpp"
#include "kivra/runtime/paint/subtree_reuse.hpp"
#include "kivra/runtime/window/system_settings.hpp"
#include "kivra/runtime/motion/timer_wake.hpp"
#include "kivra/runtime/window/titlebar.hpp"
#include "kivra/runtime/scroll/scroll_x.hpp"
#include "kivra/runtime/selectable/text_selection.hpp"
#include "kivra/runtime/selectable/units.hpp"
#include "kivra/runtime/text/links.hpp"
#include "kivra/runtime/scroll/sticky.hpp"
#include "kivra/runtime/commit/word_reveal.hpp"
#include "kivra/runtime/motion/flights.hpp"
#include "kivra/runtime/nodes/row_reorder.hpp"
#include "kivra/runtime/nodes/types.hpp"
#include "kivra/runtime/requests/window_requests.hpp"
#include "kivra/el/states.hpp"
#include "kivra/text/secret_string.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra_motion/looping.hpp"
#include "kivra_motion/scene.hpp"

namespace kivra::text {
class TextSystem;
}
namespace kivra::edit {
namespace history {
struct History;
}
namespace ime {
struct Ime;
}
namespace input {
struct InputOutcome;
}
}
namespace kivra::runtime::selectable::text_selection {
struct TextSelection;
}
namespace kivra::a11y {
struct Node;
struct TreeUpdate;
struct ActionRequest;
enum class Role : std::uint8_t;
}  // namespace kivra::a11y
namespace kivra::runtime::a11y_tree {
struct A11yCache;
struct A11yPlan;
struct NodeOffset;
struct FrameSignature;
}  // namespace kivra::runtime::a11y_tree
namespace kivra::runtime::a11y_text {
struct Line;
}
namespace kivra::live {
class Wake;
struct LiveToken;
}
namespace kivra::text::icon {
struct Icon;
}
namespace kivra::runtime::content {
struct ContentArgs;
struct TextOrigin;
}

namespace kivra::el::handler_set {
struct RareHandlers;
}  // namespace kivra::el::handler_set

namespace kivra::runtime {

// The node's rare handlers, or null when it has none.
const el::handler_set::RareHandlers* rare_of(const types::Node& node);

namespace cx {
// Rebuilds on this thread.
extern thread_local std::uint64_t COMMITS;
}  // namespace cx

// An item another thread sent to the window: an action, or an application message.
using InboxItem = std::variant<action::Action, action::AppMessage>;
struct Inbox {
  base::Receiver<InboxItem> receiver;
  std::shared_ptr<std::atomic<bool>> signalled;
};

// The file dialog a handler asked for, kept until it is answered.
struct FileDialogRequest {
  std::uint64_t id = 0;
  file_dialog::DialogRequest request;
  bool presented = false;
};

// The box of one node, laid out in points.
using types::Rect;

// A part of a text that tooling names as a region of its own beside the element records: a
// link, a mark or the source of a text flight. Rectangles are window points.
struct TextRegion {
  std::optional<std::uint32_t> node;  // the text's node; none for a flight source
  std::string id;  // "{key}#link-{index}", "{key}#mark-{index}" or "flight-source/{key}"
  std::optional<std::string> name;
  std::optional<std::string> label;
  std::optional<std::string> text;
  std::optional<std::string> note;
  std::string role;
  Rect rect;         // where it is drawn
  Rect layout_rect;  // where layout placed it, before paint-time motion
  Rect visible_rect;  // the part of `rect` the clips above show
  float hover = 0.0F;
  float press = 0.0F;
  bool focused = false;
  bool focus_visible = false;
  std::optional<color::Color> colour;
  std::optional<color::Color> second_colour;
  float radius = 0.0F;
};

// What the host hands over when it makes the runtime.
struct Config {
  std::uint64_t host_token = 0;
  bool host_flag = false;
  std::shared_ptr<text::TextSystem> text;  // none for a window that shows no text yet
  float width = 0.0F;
  float height = 0.0F;
  float pixel_scale = 1.0F;
};

// One element of a built tree, flattened in tree order. Its key is the element's own.
// Whether a rebuild may lay the retained tree out again in place: no node holds a fitted image
// or an anchor the layout pass places. The list test also refuses concealed and live texts.
struct BuiltNode;
bool shortcut_tree_test(const std::vector<BuiltNode>& nodes);
bool list_shortcut_tree_test(const std::vector<BuiltNode>& nodes);
// Whether some list of the map lies under the list keyed `key`.
bool nested_list_test(const std::vector<std::pair<std::string, el::virtual_list::VirtualList>>& lists, std::string_view key);
// Whether `node`, built from `element`, is the list `id` keyed `key` with its rows in a stack.
bool list_node_test(types::NodeId id, std::string_view key, const types::Node& node, const el::El& element);
// Whether `node`, built from `element`, is the list's scroll container `id` keyed `container`:
// it scrolls vertically alone and is no stack itself.
bool list_container_test(types::NodeId id, std::string_view container, const types::Node& node, const el::El& element);

// What the remount of virtual lists gave: a tree to commit, a tree committed whose measured rows
// ask for another pass, or the whole view to build.
enum class RemountOutcome : std::uint8_t { Remounted, HeightsChanged, NeedsFullBuild };
// A kept row the remount moves over: its first node in the retained tree, and its flag.
struct RemountKeptRow {
  std::uint32_t start = 0;
  std::uint8_t flag = 0;
};

struct BuiltNode {
  std::uint32_t path_start = 0;  // the node's path in its tree's `paths`
  std::uint32_t path_size = 0;
  std::uint32_t parent = types::none_position;
  HeldElement held;  // the element without its children, out of line so that the node moves cheaply
  std::uint64_t measure_key = 0;  // of its text, 0 without one
  // A box shaped by its image: the image's width over height its aspect was given (0 while the
  // image is empty). A producer that changes the image's shape lays the box out again.
  bool follows_pixels = false;
  float pixel_ratio = 0.0F;

  BuiltNode() = default;
  BuiltNode(std::uint32_t start, std::uint32_t size, std::uint32_t parent_at, el::El&& e, std::uint64_t key = 0)
      : path_start(start), path_size(size), parent(parent_at), held(std::move(e)), measure_key(key) {}
  BuiltNode(std::uint32_t start, std::uint32_t size, std::uint32_t parent_at, HeldElement&& e, std::uint64_t key = 0)
      : path_start(start), path_size(size), parent(parent_at), held(std::move(e)), measure_key(key) {}
  const el::El& element() const { return held.get(); }
  el::El& writable_element() { return held.writable(); }
};
// What building the view hands the commit.
struct BuiltTree {
  std::vector<BuiltNode> nodes;
  // Every node's path, one after the other: one buffer whose capacity carries over from turn to
  // turn, in place of a string per node.
  std::string paths;
  float time_scale = 1.0F;     // the time scale the view asked for
  bool reduced_motion = false;  // the reduced motion in effect for this build
  std::uint8_t flag_byte = 0;   // stored by the commit unchanged
  bool view_flag = false;
  bool caret_dependent = false;  // the view read the caret report

  std::string_view path(const BuiltNode& node) const {
    return std::string_view(paths).substr(node.path_start, node.path_size);
  }
  // Empties the tree and keeps the capacity of its buffers.
  // The memoised subtrees this build flattened and the ones it took over from the old list.
  std::vector<memo_reuse::PendingFlat> pending;
  std::vector<memo_reuse::ReusedSpan> reused;
  std::size_t flattened = 0;  // nodes flattened from elements, not taken over

  void clear() {
    nodes.clear();
    paths.clear();
    pending.clear();
    reused.clear();
    flattened = 0;
    caret_dependent = false;
  }
};

namespace selectable {
// Whether a node's text still holds the text the selection was stored with.
bool kept(std::string_view node_text, std::string_view stored_text);
}  // namespace selectable

// A scroller glides, coasts or was moved by its last step.
bool scroller_moves(const types::ScrollState& s);
// A growth track has not come to rest: away from its target, fast, or trailing an edge.
bool growth_unsettled(const growth::GrowTrack& track);

class RuntimeCore;

namespace memo_reuse {
struct Inherit;
}  // namespace memo_reuse

namespace records {
struct VirtualRows;
}  // namespace records

namespace selectable::virtual_selection {
// Drops the texts held for the virtual lists' rows (and the rows waiting to be collected); the
// ends stay, so callers that end the selection reset them first and then let hold_selection_rows
// release the rows.
void clear_held(records::VirtualRows& rows);
}  // namespace selectable::virtual_selection

namespace hover {
// Whether `held` is the pressed key or the key of one of its ancestors.
bool holds(std::string_view held, std::string_view pressed);
// A hover delay in seconds as it is waited for: 0 (at once) unless finite and positive, and at
// most a day.
double delay_seconds(float delay);
}  // namespace hover

namespace focus {
// Whether the built node at `node` can take focus handed back to `target`: its path is the target
// or lies under it, it shows, and it is focusable or edits text bound to the state.
bool restore_candidate(const BuiltTree& tree, std::uint32_t node, std::string_view target);
// Whether the built node at `node` shows and is a text input the state marks as focused.
bool prefocused_input(const BuiltTree& tree, std::uint32_t node);
}  // namespace focus

// The reusable buffers of a commit, taken out at its start and put back at its end, so that a
// steady turn commits without allocating them again.
struct ApplyScratch {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // identity pairs (old, new)
  struct Visit {
    std::uint32_t node = 0;
    std::size_t mark = 0;
    bool dirty = false;
  };
  std::vector<Visit> visits;  // the layout flattening's walk
  std::string path;           // the path of the node being flattened
  // The new list's positions by node id, made once per commit.
  std::unordered_map<types::NodeId, std::uint32_t, kivra_motion::props::NodeIdHash> new_positions;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sorted_spans;
  std::vector<std::pair<std::size_t, std::size_t>> clear_pairs;
  std::vector<std::uint8_t> marks;
  // The runs of old nodes the commit moved into the new list whole, and per old position whether
  // it is one of theirs (its slot holds a placeholder).
  std::vector<memo_reuse::ReusedSpan> moved_nodes;
  std::vector<std::uint8_t> moved_old;
  // The runs the commit took over whole, by new position in order, each with the union of its
  // nodes' flags: while the commit runs, a scan for nodes with some bit passes over a run
  // without it in one step. Empty outside a commit.
  struct SettledRun {
    std::uint32_t start = 0;
    std::uint32_t count = 0;
    std::uint32_t flags = 0;
    bool boxes_held = false;  // layout left every node's box as the last commit had it
    std::uint32_t old_start = 0;  // where the run began in the old list
    // Whether every root of the run hangs from one parent, `root_parent` now and
    // `root_parent_was` in the old list, as the run was settled.
    bool one_parent = false;
    std::uint32_t root_parent = types::none_position;
    std::uint32_t root_parent_was = types::none_position;
  };
  std::vector<SettledRun> settled_runs;
  // The old places of the nodes a track moves or waits to move, sorted, for the clean test.
  std::vector<std::uint32_t> moving_old;
  // How many placeholders the spare list holds, left by the last commit: nonzero only while it
  // holds nothing else.
  std::size_t spare_placeholders = 0;
  // The union of the flags of every node of the committed list, as the last commit made it (a
  // sweep only drops nodes); every bit while a commit is under way or stopped half way.
  std::uint32_t committed_flags = ~0U;
  // The old list's laid-out texts, cuts and layout fields by old position, while the commit
  // decides which old nodes stay to leave; emptied (capacity kept) before the commit ends.
  std::vector<text::SharedLayout> old_text_layouts;
  std::vector<std::optional<text_layout::Elision>> old_text_elisions;
  std::vector<layout_pass::NodeLayout> old_layouts;
  // The cold records a commit took from their old twins with only the handler set exchanged:
  // (old position, new position, the old set), so that a commit that stops half way puts them back.
  struct HandlerSwap {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    Rc<const el::handler_set::Handlers> handlers;
  };
  std::vector<HandlerSwap> handler_swaps;
  // The positions, in order, of the committed nodes that a run taken over whole must test one by
  // one (they edit text, hold where focus returns, show something live or have lost their path),
  // noted as the commit made them; the others pass. They hold for the list of generation
  // `checked_generation` and its first `checked_end` nodes (the leaving ones after are never
  // taken). `checked_now` is the list being noted.
  std::vector<std::uint32_t> checked_nodes;
  std::vector<std::uint32_t> checked_now;
  std::uint64_t checked_generation = ~0ULL;
  std::size_t checked_end = 0;
  // A remount moved elements over and may have rewritten whether they mount quietly, so that
  // the nodes' bits no longer say it: set until a commit ends.
  bool quiet_marks_moved = false;
};

// The step's options that building the view and the commit read.
struct StepContext {
  bool snap = false;      // land every motion at once
  // The turn asked for no motion (`Tx::instant`): what moved or changed lands at once, and a
  // window frame it asks for too; entrances and exits keep the transitions they declare.
  bool instant = false;
  bool force = false;     // commit as if it were the first
  bool no_enter = false;  // new content does not animate in
  bool reset_pinned = false;
  std::optional<std::pair<float, float>> transition;  // spring response and bounce
};

// A size the window should take because its height follows its content.
struct ResizeRequest {
  float height = 0.0F;
  bool animate = false;
  std::pair<float, float> spring{0.3F, 0.0F};  // response, bounce
};

}  // namespace kivra::runtime
