#pragma once
// The retained nodes of a window's arena and the small per-node records beside them. The arena
// lists the nodes in tree order with the root first; a node's subtree is the run after it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/el/layout_watch.hpp"
#include "kivra/growth/grow_track.hpp"
#include "kivra/live/live.hpp"
#include "kivra/render/color.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/render/rc.hpp"
#include "kivra/runtime/nodes/content_slide.hpp"
#include "kivra/runtime/nodes/row_reorder.hpp"
#include "kivra_motion/props.hpp"

namespace kivra::el::handler_set {
struct Handlers;
}
namespace kivra::el::focus {
struct FocusSpec;
}
namespace kivra::el::text_spec {
struct TextSpec;
}

namespace kivra::runtime::types {

using kivra_motion::props::NodeId;

// Paths are looked up as views, without making a string for each lookup.
struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};
using PathIds = std::unordered_map<std::string, NodeId, PathHash, std::equal_to<>>;

// A node position inside the arena's indexes; all bits set: none.
inline constexpr std::uint32_t none_position = 0xFFFFFFFFU;

struct Rect {
  float x0 = 0.0F;
  float y0 = 0.0F;
  float x1 = 0.0F;
  float y1 = 0.0F;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Stands for "no clip" in every clip rectangle of the runtime.
inline constexpr Rect unbounded{-1000000.0F, -1000000.0F, 1000000.0F, 1000000.0F};

// The part of a node that rarely changes, shared so that memoised subtrees reuse it.
struct NodeCold {
  Rc<const el::handler_set::Handlers> handlers;
  bool text_input = false;  // the element edits text
  // The version of the node's live text last read into it; none before the first read.
  std::optional<live::u128> live_stamp;
  std::vector<live::Bound> bindings;  // the element's bound values, each with what it read last
  bool secure_input = false;          // the element edits secure text (a password)
  // The node's image as the last live read saw it, so that a change its producer makes between
  // commits is drawn (and laid out again when its size moved).
  pixels::Signature image_seen;
  std::pair<std::uint32_t, std::uint32_t> image_size{};
  // The container's growth settings: set, it is a growth list whose rows grow on tracks.
  std::optional<el::GrowthSpec> growth;
};

struct Node {
  static constexpr std::uint32_t has_parent = 1U;
  // Facts of the node's element that the focus model asks of many nodes each frame, kept here so
  // that its passes stay in the arena: the element hangs from an anchor; its focus spec makes it
  // focusable; it is hidden or fully transparent; it is fully transparent; its tab index is
  // negative (Tab passes it over) or positive (it comes first); it is a focus group.
  static constexpr std::uint32_t anchored = 2U;
  static constexpr std::uint32_t focus_stop = 4U;
  static constexpr std::uint32_t unseen = 8U;
  static constexpr std::uint32_t transparent = 16U;
  static constexpr std::uint32_t tab_skipped = 32U;
  static constexpr std::uint32_t tab_first = 64U;
  static constexpr std::uint32_t focus_group = 128U;
  // The element is a scroll container; it is a row stack (a growth element). The scroll step
  // finds its containers and their stack children by these bits without reading the elements.
  static constexpr std::uint32_t scroll_box = 256U;
  static constexpr std::uint32_t row_stack = 512U;
  // The element springs to a changed pose rather than taking it at once.
  static constexpr std::uint32_t pose_springs = 1024U;
  // The element binds a live value, shows a live text or an image; its handlers report its
  // drawn box. The live attach after each commit reads only the nodes with these bits.
  static constexpr std::uint32_t live_part = 2048U;
  static constexpr std::uint32_t reports_box = 4096U;
  // The node's handler set has rare handlers; it has a layout watch. The per-frame scans for
  // those handlers pass over nodes without the bits instead of reading each node's cold part.
  static constexpr std::uint32_t rare_handlers = 8192U;
  static constexpr std::uint32_t layout_watch = 16384U;
  // The element scales itself or carries motion of its own (presence, curves, an effect, loops,
  // keyframes): the commit's unchanged test asks it of every node of a reused run.
  static constexpr std::uint32_t own_motion = 32768U;
  // The element is raised, placed behind its siblings or matched for a flight; it is a hover
  // group or a cached paint root. The commit's scans for those passes over a run taken over
  // whole none of whose nodes has the bit.
  static constexpr std::uint32_t flight_facts = 65536U;
  static constexpr std::uint32_t paint_group = 131072U;
  // The element edits text, or holds an editor's record: the focus repair before a commit looks
  // for inputs only among the nodes that may be one.
  static constexpr std::uint32_t text_editor = 262144U;
  // The element's clock runs at a time scale other than 1: the clocks after a commit are set
  // node by node only when some node has the bit or a clock of its own.
  static constexpr std::uint32_t own_clock = 524288U;
  // The element mounts quietly, as it did when the node was made: a run taken over whole reads
  // the bit instead of every element, unless a remount rewrote the marks since.
  static constexpr std::uint32_t quiet_mount = 1048576U;
  // The element is a sticky row: the commit's scan for sticky rows reads the elements only while
  // some committed node has the bit.
  static constexpr std::uint32_t sticky_row = 2097152U;
  // The bits of a node's focus spec; apply and the repair set them with the spec.
  static constexpr std::uint32_t focus_bits = focus_stop | tab_skipped | tab_first | focus_group;

  std::uint32_t flags = 0;
  std::uint32_t parent = none_position;  // valid while `has_parent` is set
  Rc<const std::string> path;
  std::optional<std::string> key;
  color::Color background;
  NodeId id;
  Rect box;
  Rc<const NodeCold> cold;
  Rc<el::focus::FocusSpec> focus;
  Rc<const el::text_spec::TextSpec> text;  // the text the node shows, with its marks
  bool leaving = false;  // kept behind the new nodes while it leaves
  bool hidden = false;   // shows at once when it first appears, without an enter animation
  std::uint8_t raised_root = 0;  // 1: painted and picked above the main tree
  float time_scale = 1.0F;  // how fast the element's own clock runs against its parent's

  // Whether the node answers to `query`: by its exact path, or by its key with the nearest
  // keyed segments above it.
  bool named(std::string_view query) const;
  bool parented() const { return (flags & has_parent) != 0; }

};

// The runtime's record of one row stack (a growth list), by its owner's id. The scroll step reads
// its change, growth and busy facts; the growth step its rows, each on a track of its own; the
// commit keeps the fold window and the rows' places between commits.
struct Stack {
  bool changed = false;       // the stack's height changed in this frame's growth step
  bool moving = false;        // a row, a slide or the stack's own track still moves
  float growth = 0.0F;        // growth in points not yet taken by the slack
  float tail_space = 0.0F;    // space kept below the last row

  // The rows, each with its track in the runtime's row tracks, by row node id in display order.
  std::vector<std::uint64_t> rows;
  content_slide::ContentSlides slides;
  row_reorder::Reorder reorder;
  // Rows being removed, with the scene time at which their collapse starts.
  std::unordered_map<std::uint64_t, double> leaving;
  // Deferred target heights, applied from `pending_from` on.
  std::unordered_map<std::uint64_t, float> pending;
  double pending_from = 0.0;
  float lead = 0.0F;   // space before the first row when measuring
  float trail = 0.0F;  // space after the last row
  float gap = 0.0F;    // space between two rows
  float grown = 0.0F;  // growth the step has shown so far
  bool growing = false;  // a row is still below its target, or targets wait

  // The commit's records: when each row may fold, its top in the container and its held height,
  // the fold window (runtime times), the viewport it was computed for and the stack's last width.
  // `tops` and `heights` hold the rows laid out at the last commit, sorted by row id: the commit
  // writes them whole, which costs a scroll no table insertions and removals.
  std::unordered_map<std::uint64_t, double> fold_at;
  std::vector<std::pair<std::uint64_t, float>> tops;
  std::unordered_map<std::uint64_t, float> held;
  // Each row's laid-out height at the last commit, and the stack's top in its scroller's content.
  std::vector<std::pair<std::uint64_t, float>> heights;
  float origin = 0.0F;
  std::pair<double, double> fold_window{0.0, 0.0};
  std::array<float, 2> viewport{};
  float first_top = 0.0F;
  float bottom_gap = 0.0F;
  float width = 0.0F;
  bool has_rows = false;

  bool busy() const { return moving || !pending.empty(); }
  // Rows hold their heights from a width change until the window ends.
  bool folding(double now) const { return now < fold_window.second; }
};

// The slack under a growing row stack: extra space below the content that absorbs a sudden growth
// and then relaxes to nothing on its track, whose current value is the amount.
struct Slack {
  growth::GrowTrack track;
  double changed_at = 0.0;  // runtime time of the stack's last change
  float landed_top = 0.0F;
  float landed_bottom = 0.0F;
  bool has_last = false;
  float last_top = 0.0F;
  float last_bottom = 0.0F;
  float acc = 0.0F;  // seconds not yet used by fixed sub-steps
  bool running = false;
  bool changed = false;
  bool hold = false;
  float amount() const { return track.current; }
  // An idle slack that remembers the landed pair.
  static Slack landed(float top, float bottom) {
    Slack s;
    s.landed_top = top;
    s.landed_bottom = bottom;
    return s;
  }
};

// The scroll state of one scrolling node, kept by the runtime by node id. Offsets and maxima are
// in points; a glide moves an offset towards its target with the glide spring.
struct ScrollState {
  double y = 0.0;
  double y_max = 0.0;
  double x = 0.0;
  double x_max = 0.0;
  std::uint8_t bottom_glide = 0;  // 1 while the vertical offset glides
  float bottom_speed = 0.0F;
  std::optional<double> bottom_target;
  std::uint8_t x_glide = 0;
  float x_speed = 0.0F;
  std::optional<double> x_target;
  std::optional<std::pair<float, float>> spring;  // response and bounce of the glides
  float y_velocity = 0.0F;
  float x_velocity = 0.0F;
  bool pinned = false;    // follows its end
  bool nudged = false;    // the program moved an offset this frame
  bool settling = false;  // the glide was started by the runtime itself
  bool hold = false;      // the growth step leaves the scroller alone
  std::uint8_t change_kind = 0;  // 2: a request moved an offset by more than 0.001
  bool rebuilt = false;
  bool user_scrolled = false;
  // How far virtual lists' anchors moved the offset since the last commit's motion read it: a
  // row that moves with its anchor starts its slide where it showed, not that far away.
  double anchor_shift = 0.0;
  // Moves the offset by a virtual list's anchor delta, never before the start, and notes the move.
  void shift_by_anchor(float delta) {
    const double was = y;
    y = std::max(y + static_cast<double>(delta), 0.0);
    anchor_shift += y - was;
  }
  // The position last delivered to the scroll watcher, and which watcher it went to.
  std::optional<el::layout_watch::ScrollPos> delivered;
  const void* delivered_to = nullptr;
  std::uint32_t pending_scroll = 0;
  std::uint8_t at_end = 2;  // 0 no, 1 yes, 2 not yet known
  std::uint8_t far_from_end = 2;
  std::optional<double> pending_target;  // set by scroll requests
  bool scrolling = false;  // the last step moved it
  bool scrolled = false;   // it moved since the scroll watchers last heard
  bool busy_seen = false;  // the user scrolled while its stack was busy
  bool shown_in_step = false;  // paint found the bottom child where the shown offset expects it
  std::uint64_t stack_busy = 0;
  double stack_bottom = 0.0;
  Slack slack;
  // The viewport size (width, height) the slack was landed for; none before the first commit.
  std::optional<std::pair<float, float>> landed_viewport;
  bool follow_up = false;  // a forced commit asks for one more scroll once laid out
  // A container's state before it ever scrolled: one that follows its bottom starts pinned.
  static ScrollState fresh(bool follows_bottom) {
    ScrollState s;
    s.pinned = follows_bottom;
    return s;
  }
  // Whether a glide is running.
  bool gliding() const { return bottom_glide != 0 || x_glide != 0; }
};

// Whether the node at `node` or one of its ancestors is leaving, walking up the parents.
bool in_leaving_subtree(const std::vector<Node>& nodes, std::uint32_t node);

// What paint hands down from a node to its children each frame.
struct Inh {
  Rect clip = unbounded;
  Rect clip_second = unbounded;  // the edge-fade rectangle: where the fades' ramps start
  Rect clip_third = unbounded;
  Rect clip_fourth = unbounded;
  // What input is cut by, in device pixels: every clip that reaches the children, also one that
  // a layer opened above them carries in place of `clip`.
  Rect input_clip = unbounded;
  std::uint32_t turn = 0;
  float scale_x = 1.0F;
  float scale_y = 1.0F;
  float zoom = 1.0F;
  std::array<float, 2> zoom_shift{};  // with `zoom`: a point p in points is drawn at p × zoom + zoom_shift
  float opacity = 1.0F;
  float offset_x = 0.0F;
  float offset_y = 0.0F;
  float blur = 0.0F;  // accumulated, for culling margins
  std::array<float, 4> fade{};  // edge-fade widths (left, top, right, bottom), device pixels
  bool hidden = false;
};

// The part of `box` (points) that input reaches: the box cut by the clips a node's parent hands
// down (`parent` is the parent's inherited state; `scale` the window's device pixels per point).
// Minimum and maximum pass over a NaN operand.
Rect input_part(const Rect& box, const Inh& parent, float scale);

// The sources that keep a node animating, one bit each.
struct AnimSource {
  std::uint16_t bits = 0;
  // The names of the set bits in bit order ("tracks", "growth", ...).
  std::vector<std::string_view> names() const;
};

// How a node that moves in scale is rastered.
struct ScaleMotion {
  std::uint8_t kind = 0;  // 0 at the scale, 1 at quarter octaves, other kinds at 1
  float scale = 1.0F;
  static float raster(std::uint8_t kind, float scale);
};

}  // namespace kivra::runtime::types
