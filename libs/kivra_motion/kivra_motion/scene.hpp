#pragma once
// The motion state of one window. Every node that takes part in motion has a record here, in a
// tree that mirrors the element tree: its laid-out frame, base values, a store track per scene
// property, its presence and an optional travel path. Once a frame the scene advances the
// store and presents every node whose inputs changed, snapped to 1/64 of a device pixel; paint
// draws those records. Main thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kivra_motion/curve.hpp"
#include "kivra_motion/presented.hpp"
#include "kivra_motion/props.hpp"
#include "kivra_motion/store.hpp"
#include "kivra_motion/trace.hpp"
#include "kivra_motion/transition.hpp"
#include "kivra_motion/value.hpp"

namespace kivra_motion::scene {

using props::NodeId;
using props::PropId;
using store::TrackId;

namespace mv = kivra_motion::value;

inline constexpr std::uint32_t kNoSlot = ~0U;

// The scene's own property numbers.
enum Prop : std::uint16_t {
  kOpacity = 0,
  kFrame = 1,
  kOffset = 2,
  kScale = 3,
  kRotation = 4,
  kBlur = 5,
  kRadius = 6,
  kFill = 7,
  kMask = 8,
  kScroll = 9,
  kPresence = 10,
  kTravel = 11,
};
inline constexpr std::size_t kProps = 12;
// The unit codes the scene creates its tracks with, which set their rest thresholds.
inline constexpr std::uint8_t kFrameUnit = 0;
inline constexpr std::uint8_t kTravelUnit = 1;
inline constexpr std::uint8_t kFillUnit = 5;
inline constexpr std::uint8_t kRadiusUnit = 6;
inline constexpr std::uint8_t kPresenceUnit = 7;

// Bits 1 position, 2 size, 4 opacity, 8 corner radii, 16 layer effect, 32 clip, 64 colour.
std::uint32_t change_bits(std::uint16_t property);

enum class Phase : std::uint32_t { Entering = 0, Present = 1, Leaving = 2 };

// The nine presence lanes: opacity, scale, offset x and y, fraction x and y, blur, edge amount,
// factor.
using Pose = std::array<float, 9>;
inline constexpr Pose kRestPose{1, 1, 0, 0, 0, 0, 0, 0, 1};
Pose enter_lanes(const transition::PresencePose& pose);
Pose exit_lanes(const transition::PresencePose& pose);

struct Rest {
  Rect rect;
  std::array<float, 2> origin{};
  bool moving = false;
};

struct Path {
  bool active = false;
  Rect from;         // world
  Rect destination;  // relative to the parent
  std::array<float, 2> ancestor_origin{};
};

struct Node {
  std::uint32_t parent = kNoSlot;
  bool alive = false;
  std::optional<Presented> presented;
  std::array<std::optional<TrackId>, kProps> tracks{};
  Phase phase = Phase::Present;
  std::uint32_t exit_generation = 0;
  float edge_feather = 0.0F;
  std::uint8_t edge_kind = 255;
  NodeId id;
  Rect frame;
  std::array<float, 4> base_radius{};
  value::Color base_fill;
  std::array<float, 2> scale_origin{0.5F, 0.5F};
  Rect layout_rect;
  std::array<float, 2> child_origin{};
  Path path;
  transition::Transition transition;
  std::uint32_t first_child = kNoSlot;
  std::uint32_t last_child = kNoSlot;
  std::uint32_t next_sibling = kNoSlot;
  std::uint32_t prev_sibling = kNoSlot;
  float base_opacity = 1.0F;
  std::uint32_t presence_generation = 0;
  Pose from_pose = kRestPose;
  Pose to_pose = kRestPose;
  bool rides_trailing = false;
};

struct InsertSpec {
  std::optional<NodeId> parent;
  Rect frame;
  std::array<float, 4> radius{};
  value::Color fill;
  transition::Transition transition;
  float opacity = 1.0F;
};

// How a node moves to a new laid-out frame.
struct EdgeSpecs {
  curve::Anim leading;
  curve::Anim trailing;
};
struct LayoutAnim {
  curve::Anim horizontal = instant_spec();
  curve::Anim vertical = instant_spec();
  std::optional<EdgeSpecs> edges;
  bool travel = false;

  static curve::Anim instant_spec();
  static LayoutAnim instant() { return {}; }
  // The horizontal spring settles ahead of the vertical one.
  LayoutAnim width_leads() const;
  bool is_instant() const;
};

// A position offset and velocity added to the start of a travel path.
struct Carry {
  float dx = 0.0F;
  float dy = 0.0F;
  float dvx = 0.0F;
  float dvy = 0.0F;
};

// Four world edges (left, top, right, bottom) and their velocities in points per second.
struct Edges {
  std::array<float, 4> at{};
  std::array<float, 4> velocity{};
};

// The spring motion of a duration and bounce; the pair (1e-6, 0) is an instant change.
curve::Anim spring_spec(float duration, float bounce);
// The duration a motion nominally takes, as intents report it.
float nominal_duration(const curve::Anim& anim);


// One call a commit made, kept while `calls` is recording. `animated`: the call moves the node,
// or (for a removal) starts an exit that takes time.
struct Call {
  NodeId id;
  const char* what = "";
  bool animated = false;
};

// The spans point into the scene's scratch lists: they stay valid until the next call that
// changes the scene.
struct FrameOutput {
  std::span<const Presented> presented;
  std::span<const NodeId> removed;
  std::span<const store::MotionEvent> events;
  bool animating = false;
};

class Scene {
 public:
  Scene() = default;

  // Lifetime and clock.
  void set_time(double now) { store.set_time(now); }
  double time() const { return store.time(); }
  FrameOutput frame();
  void present();
  void set_pixel_scale(float scale);
  float pixel_scale() const { return store.pixel_scale(); }
  void set_reduced_motion(bool on);
  bool reduced_motion() const { return store.reduced_motion(); }
  // Whether the last frame left motion running.
  bool animating() const { return animating_; }

  // Queries.
  bool contains(NodeId id) const { return slot_of_.find(id) != nullptr; }
  std::optional<std::uint32_t> slot(NodeId id) const;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> phase(NodeId id) const;
  // Whether the node is in the scene and its exit runs.
  bool leaving(NodeId id) const;
  // Whether a value of the node still moves.
  bool pending(NodeId id) const { return store.is_node_animating(id); }
  std::optional<Presented> presented(NodeId id) const;
  // What a reader that asks every node asks of its slot, kept beside the records so that it reads
  // one small entry rather than three cache lines of a record: the id and whether the slot is
  // alive, presented and leaving, and the few presented values such a reader lists.
  struct ShownSlot {
    NodeId id;
    float opacity = 1.0F;
    float scale = 1.0F;
    float blur = 0.0F;
    std::uint8_t phase = 1;
    bool alive = false;
    bool presented = false;
    bool leaving = false;
  };
  // What `presented` and `leaving` answer, from one lookup and without a copy, for callers that
  // ask both of every node: `presented` is the node's slot entry while the scene presents it. The
  // entry stays valid until the next call that changes the scene.
  struct Shown {
    const ShownSlot* presented = nullptr;
    bool leaving = false;
  };
  Shown shown(NodeId id) const;
  // What `shown` answers, read from a slot that `slot` gave earlier instead of looked up: none
  // when the slot no longer holds the node, and the caller asks `shown`.
  std::optional<Shown> shown_in(std::uint32_t slot, NodeId id) const { return shown_in(shown_slots(), slot, id); }
  // The same from `slots`, the scene's slots as `shown_slots` gave them, for a caller that asks
  // of every node: their count is read once.
  std::span<const ShownSlot> shown_slots() const { return shown_; }
  std::optional<Shown> shown_in(std::span<const ShownSlot> slots, std::uint32_t slot, NodeId id) const {
    if (slot >= slots.size()) return std::nullopt;
    const ShownSlot& n = slots[slot];
    if (!n.alive || n.id != id) return std::nullopt;
    check_shown(slot);
    return Shown{n.presented ? &n : nullptr, n.leaving};
  }
  // Whether every slot's short copy agrees with its record: a write that missed the copy shows
  // here.
  bool shown_agrees() const;
  std::optional<Rect> world(NodeId id) const;
  std::optional<Rect> rest(NodeId id) const;
  Edges exact_world(std::uint32_t slot) const { return exact_edges(slot); }
  std::optional<std::span<const float>> values(std::uint32_t slot, std::uint16_t property) const;
  std::optional<std::pair<std::array<float, 16>, std::array<float, 16>>> sample(TrackId track) const;
  // How far the presented edges are from exact: the edges compared and the largest distance in
  // device pixels. Kept while nothing it reads changes.
  std::pair<std::size_t, float> sampling_error();
  // The same, worked out again.
  std::pair<std::size_t, float> sampling_error_afresh();
  std::size_t size() const { return slot_of_.size(); }
  // How many times a node began leaving or left the scene: a reader that found nodes present and
  // not leaving knows they still are while this count stays the same.
  std::uint64_t departures() const { return departures_; }
  // How many presenting passes presented a node: a reader that kept what nodes were presented as
  // knows it still holds while this count stays the same.
  std::uint64_t presents() const { return presents_; }
  // How many times a node gave up its slot: a reader that noted which slot holds a node knows it
  // still does while this count stays the same, since a slot changes hands only once emptied.
  std::uint64_t vacated() const { return vacated_; }
  // How many presentations of a node the scene has noted since it began: a reader that kept this
  // count asks `presented_since` for the nodes presented after it.
  std::uint64_t presented_count() const { return presented_base_ + presented_log_.size(); }
  // The ids of the nodes presented since `count`, which `presented_count` gave; none when the
  // note no longer reaches back that far (it is dropped once it outgrows the scene).
  std::optional<std::span<const NodeId>> presented_since(std::uint64_t count) const;
  // Inline: readers that ask of every node each frame call it in their loops.
  const Node& node(std::uint32_t slot) const {
    if (slot >= nodes_.size() || !nodes_[slot].alive) mv::index_fault(nodes_.size(), slot);
    return nodes_[slot];
  }

  // Presence.
  void insert(NodeId id, const InsertSpec& spec, bool animate) { insert_delayed(id, spec, animate, 0.0F); }
  void insert_delayed(NodeId id, const InsertSpec& spec, bool animate, float delay);
  void set_transition(NodeId id, const transition::Transition& transition);
  void remove(NodeId id);
  void reenter(NodeId id);
  void unmount(NodeId id);
  void enter_now(NodeId id);
  void land_waiting(NodeId id);
  void remove_now(std::uint32_t slot);
  // For tests: the node leaves without an exit of its own, and stays until `unmount`.
  void hold_leaving(NodeId id);

  // Layout and travel.
  void set_frame(NodeId id, Rect frame) { set_frame_drawn(id, frame, LayoutAnim::instant(), {}); }
  void set_frame_drawn(NodeId id, Rect frame, const LayoutAnim& anim, Carry carry);
  void start_path(std::uint32_t slot, const Edges& from, const LayoutAnim& anim);
  void land_path(NodeId id);
  std::optional<std::array<float, 4>> path_lead(NodeId id) const;
  void set_ride_trailing(NodeId id, bool on);

  // Properties, for any value type with lanes. Only the value types the framework uses are
  // instantiated (scene_props.hpp); a request that would change nothing touches nothing.
  template <mv::AnimatableValue T>
  std::optional<T> value(NodeId id, PropId prop) const;
  template <mv::AnimatableValue T>
  void set(NodeId id, PropId prop, std::uint8_t unit, const T& v);
  template <mv::AnimatableValue T>
  void animate(NodeId id, PropId prop, std::uint8_t unit, const curve::Anim& motion, const T& target);
  template <mv::AnimatableValue T>
  void animate_prop(NodeId id, PropId prop, std::uint8_t unit, const T& target, float duration, float bounce) {
    animate(id, prop, unit, spring_spec(duration, bounce), target);
  }
  void land_frame(NodeId id, Rect frame);
  void travel_from(NodeId from, NodeId to, const LayoutAnim& anim, float dx, float dy);
  void travel_from_rect(NodeId id, Rect rect, const LayoutAnim& anim);
  bool rests_at(NodeId id, Rect rect) const;

  // Tracing.
  void intent(NodeId id, std::uint32_t kind, float value);
  std::span<const Intent> intents() const { return intents_; }

  store::AnimationStore store;
  // Set by the runtime for the duration of one commit: a frame already heading where the commit
  // puts it keeps running.
  bool keep_near_targets = false;
  // Set by a forced commit that animates, read while the commit hands the scene frames.
  bool fresh_commit = false;
  // Replaces the attached trace (the old one is flushed) and presents every node again, so
  // that the new trace declares them all.
  void set_trace(std::optional<trace::MotionTrace> next);
  void trace_name(NodeId id, std::optional<std::string> name);
  void trace_namespace(NodeId id, std::optional<std::pair<std::string, std::string>> space);
  // Attached only while tooling records the window.
  std::optional<trace::MotionTrace> trace;
  // Recorded only while a test asks for it.
  std::optional<std::vector<Call>> calls;
  void note(NodeId id, const char* what, bool animated) {
    if (calls) calls->push_back(Call{id, what, animated});
  }

 private:
  Node& at(std::uint32_t slot) {
    if (slot >= nodes_.size() || !nodes_[slot].alive) mv::index_fault(nodes_.size(), slot);
    return nodes_[slot];
  }
  // Marks the node for presenting. Every change of what a node shows marks it, so that the marks
  // counted say when what was read of the nodes may no longer hold.
  void mark(std::uint32_t slot) {
    dirty_[slot] = 1;
    ++marks_;
  }
  // The lanes a property shows without a track, or 0 when it has none.
  std::size_t base_lanes(const Node& n, std::uint16_t property, std::span<float, 4> out) const;
  bool owned(const Node& n, PropId property) const;
  void record(std::uint32_t slot, PropId property, std::pair<TrackId, bool> written);
  // Whether the property shows exactly these lanes from its base, without a track.
  bool base_equal(const Node& n, PropId property, std::span<const float> lanes) const;
  bool keeps_running(NodeId id, PropId property, std::span<const float> lanes) const;
  void seed(std::uint32_t slot, PropId property, std::uint8_t unit, std::size_t n);
  void write_frame(std::uint32_t slot, Rect frame);
  bool valid(const Node& n, std::uint16_t property) const;
  bool running(const Node& n, std::uint16_t property) const;
  // The track's first lane value, or `fallback` without a live track.
  float value1(const Node& n, std::uint16_t property, float fallback) const;
  void mark_all_dirty();
  void rebuild_order();
  void present_dirty();
  void present_node(std::uint32_t slot);
  void set_now(std::uint32_t slot, std::uint16_t property, std::uint8_t unit, std::span<const float> lanes);
  void animate_track(std::uint32_t slot, std::uint16_t property, std::uint8_t unit, std::span<const float> targets,
                     curve::Anim anim, std::optional<std::span<const float>> velocities = std::nullopt);
  std::optional<float> sample_presence(const Node& n) const;
  void show_now(std::uint32_t slot);
  void reenter_from_look(std::uint32_t slot);
  void end_path(std::uint32_t slot);
  std::array<float, 2> ancestor_origin(std::uint32_t slot) const;
  Edges layout_edges(std::uint32_t slot) const;
  Edges path_edges(std::uint32_t slot, const Path& path, std::array<float, 2> origin) const;
  Edges exact_edges(std::uint32_t slot) const;
  Edges moved_origin(std::uint32_t slot) const;  // at[0..1] and velocity[0..1] used
  Edges compute_moved_origin(std::uint32_t slot) const;
  void shift_riders(std::uint32_t slot, float dw);
  Rect snap(Rect r) const;

  // The slot entries are written with the record's fields by `set_phase`, `present_node`,
  // `insert_delayed` and `remove_now`, and nowhere else.
  void set_phase(std::uint32_t slot, Phase phase) {
    nodes_[slot].phase = phase;
    shown_[slot].leaving = phase == Phase::Leaving;
  }
  // Sanitizer builds check the slot's entry against its record on every read.
  void check_shown(std::uint32_t slot) const {
#if defined(__SANITIZE_ADDRESS__)
    check_slot(slot);
#else
    (void)slot;
#endif
  }
  void check_slot(std::uint32_t slot) const;
  bool slot_agrees(std::uint32_t slot) const;

  std::vector<Node> nodes_;
  std::vector<ShownSlot> shown_;
  std::vector<Rest> rests_;
  std::vector<std::uint32_t> free_slots_;
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> order_parent_;  // the parent slot of each entry of the order
  // Whether each slot needs presenting; apart from the records so that the walk over the order
  // reads a few bytes per node.
  std::vector<std::uint8_t> dirty_;
  std::vector<Presented> presented_;
  std::vector<Presented> queued_presented_;
  std::vector<NodeId> removed_;
  std::size_t reported_removed_ = 0;
  std::vector<std::uint32_t> finished_exits_;
  std::vector<std::uint32_t> presented_slots_;  // this pass's, to clear their marks
  // The ids each pass presented, one after the other, and how many were dropped before the first.
  std::vector<NodeId> presented_log_;
  std::uint64_t presented_base_ = 0;
  std::vector<std::uint32_t> travelling_;
  std::vector<Intent> intents_;
  store::FlatMap<NodeId, std::uint32_t, store::Fx> slot_of_;
  std::uint64_t departures_ = 0;
  std::uint64_t presents_ = 0;
  std::uint64_t vacated_ = 0;
  std::uint64_t marks_ = 0;
  // The last sampling error and what it was read from: the nodes' marks, presenting passes,
  // departures and slots, the store's track links and edits, and the pixel scale and reduced
  // motion. It holds while these read the same and no track moves, when no value depends on the
  // time.
  struct ErrorMemo {
    std::array<std::uint64_t, 7> counts{};
    float pixel_scale = 0.0F;
    bool reduced_motion = false;
    std::pair<std::size_t, float> error;
    bool known = false;
  } error_memo_;
  std::uint32_t first_root_ = kNoSlot;
  std::uint32_t last_root_ = kNoSlot;
  bool order_dirty_ = false;
  bool animating_ = false;
  // While a pass over every node asks for each one's exact and moved edges, each slot's are
  // worked out once and kept here: a node's edges build on its ancestors'. Off otherwise.
  struct EdgeMemo {
    bool active = false;
    std::vector<std::uint8_t> known;  // bit 0 exact, bit 1 moved
    std::vector<Edges> exact;
    std::vector<Edges> moved;
  };
  mutable EdgeMemo edge_memo_;
};

}  // namespace kivra_motion::scene
