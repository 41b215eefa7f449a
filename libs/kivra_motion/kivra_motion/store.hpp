#pragma once
// The animated values of one window. Every animated property of a node owns a track of 1 to 16
// float lanes; each lane moves towards its target through segments started from layers. The
// store starts, retargets, delays and cancels motion, advances it once a frame on per-node
// clocks, reports what changed, settled or completed, and tells frame pacing when the next frame
// is due. Lanes and tracks are parallel arrays with free lists, so a steady state allocates
// nothing. Main thread only.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "kivra_motion/curve.hpp"
#include "kivra_motion/layer.hpp"
#include "kivra_motion/props.hpp"
#include "kivra_motion/store/flat_map.hpp"
#include "kivra_motion/value.hpp"

namespace kivra_motion::store {

using props::NodeId;
using props::PropId;
using value::MAX_LANES;

inline constexpr std::uint32_t kNone = ~0U;

struct TrackId {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;
  friend bool operator==(const TrackId&, const TrackId&) = default;
};

struct Meta {
  NodeId node;
  std::uint64_t token = 0;  // 0: none
  std::uint32_t generation = 0;
  std::uint32_t next_track = kNone;  // the next track of the same node
  PropId property;
  std::uint8_t unit = 0;
  bool alive = false;
};

struct Extra {
  layer::Segment segment;
  std::uint32_t next = kNone;
};

struct Pending {
  layer::Layer layer;
  double at = 0.0;  // on the track's clock
  float target = 0.0F;
  float velocity = 0.0F;  // NaN: the lane's velocity when it starts
  std::uint32_t next = kNone;
  std::uint8_t blend = 0;
};

struct SubClock {
  double time = 0.0;
  float scale = 1.0F;
  std::uint32_t users = 0;
};

struct Settled {
  PropId property;
  TrackId track;
  NodeId node;
};
struct Completed {
  bool finished = false;  // ran to rest, or had nothing to do
  PropId property;
  std::uint64_t token = 0;
  NodeId node;
};
using MotionEvent = std::variant<Settled, Completed>;

struct RetargetStats {
  std::uint64_t count = 0;
  float largest_jump = 0.0F;
};

class AnimationStore {
 public:
  AnimationStore() = default;

  std::uint32_t ensure(NodeId node, PropId property, std::uint8_t unit, std::span<const float> initial,
                       std::size_t n);
  void check_lanes(std::uint32_t track, std::size_t n) const;
  std::optional<std::uint32_t> find(NodeId node, PropId property) const;
  void set_raw(std::uint32_t track, std::span<const float> lanes);
  bool animate_raw(std::uint32_t track, std::span<const float> targets, curve::Anim& anim,
                   std::optional<std::span<const float>> velocities = std::nullopt);
  void tick();

  std::optional<std::span<const float>> values_of(TrackId id) const;
  bool sample_track(TrackId id, std::span<float> values, std::span<float> velocities) const;
  bool final_targets(TrackId id, std::span<float> out) const;
  std::array<float, 4> final_rect_lanes(std::uint32_t track) const;
  void shift_lanes(std::uint32_t track, std::span<const float> deltas);
  bool at_rest_on(std::uint32_t track, std::span<const float> values) const;
  bool running() const;
  std::optional<double> waiting_until() const;
  double node_time(NodeId node) const;
  float node_time_scale(NodeId node) const;
  void set_node_time_scale(NodeId node, float scale);
  bool is_node_animating(NodeId node) const;
  // Whether some node's clock runs at a scale other than 1: while none does, every node's time
  // scale reads 1 without a lookup.
  bool any_node_clock() const { return !node_clock_.empty(); }
  // Whether any track moves or waits to, paused clocks included: while none does, no node is
  // animating, and a caller asking of many nodes asks this once.
  bool any_animating() const { return !active_.empty(); }
  // The tracks that move or wait to, as `is_node_animating` reads them: `meta(track).node` names
  // each one's node.
  std::span<const std::uint32_t> active_tracks() const { return active_; }
  // The newest of the node's tracks, kNone when it has none; `meta(track).next_track` names the
  // one before it. One lookup that lets a caller asking many properties of a node skip those it
  // has no track for.
  std::uint32_t first_track(NodeId node) const {
    const std::uint32_t* newest = newest_.find(node);
    return newest != nullptr ? *newest : kNone;
  }
  // Counts every change of which tracks a node has: a reader that noted each node's
  // `first_track` knows the notes still hold while this count stays the same.
  std::uint64_t links() const { return links_; }
  // Counts every write of tracks' values or of a node's clock: a reader that kept what it read
  // of the tracks knows it still holds while this count and `time()` stay the same.
  std::uint64_t writes() const { return writes_; }
  // Counts the writes that may change what a track reads: `writes` but for ticks with no track
  // to advance. While no track moves or waits to, every value reads the same at any time, so a
  // reader that kept what it read knows it still holds while this count stays the same.
  std::uint64_t edits() const { return edits_; }
  void unlink_node(NodeId node, std::uint32_t track);
  void free_track(std::uint32_t track);
  void remove_node(NodeId node);

  // What the scene writes and reads around each frame.
  void set_time(double t);
  double time() const { return time_; }
  void set_pixel_scale(float scale) { pixel_scale_ = scale; }
  float pixel_scale() const { return pixel_scale_; }
  void set_reduced_motion(bool on) { reduced_motion_ = on; }
  bool reduced_motion() const { return reduced_motion_; }
  const std::vector<TrackId>& changed() const { return changed_out_; }
  const std::vector<MotionEvent>& events() const { return events_; }
  TrackId track_id(std::uint32_t track) const { return {track, meta_[track].generation}; }
  const Meta& meta(std::uint32_t track) const { return meta_[track]; }
  // Whether a handle still names its track, and whether that track moves or waits to.
  bool live(TrackId id) const { return valid(id); }
  bool track_running(TrackId id) const { return valid(id) && active_pos_[id.index] != kNone; }
  // Whether a lane of the track holds targets that wait behind its running motion.
  bool track_queued(TrackId id) const;
  // Development tooling switches the statistics on, then reads and clears them every frame.
  std::optional<RetargetStats> retarget_stats;

  // Typed access: whole values of an animatable type by (node, property).
  template <value::AnimatableValue T>
  std::pair<TrackId, bool> set(NodeId node, PropId property, std::uint8_t unit, const T& v);
  template <value::AnimatableValue T>
  std::pair<TrackId, bool> animate(NodeId node, PropId property, std::uint8_t unit, const T& target, curve::Anim anim);
  template <value::AnimatableValue T>
  std::optional<T> current(NodeId node, PropId property) const;
  template <value::AnimatableValue T>
  std::optional<T> latest(NodeId node, PropId property) const;
  std::optional<std::array<float, 2>> velocity(NodeId node, PropId property) const;
  std::optional<std::array<float, 2>> velocity_now(NodeId node, PropId property) const;
  bool has_live_track(NodeId node, PropId property) const;
  // Whether one of the node's tracks for a property in `properties` moves or waits to: one walk
  // over the node's few tracks, where asking `has_live_track` of each property took a lookup
  // each.
  bool has_live_track_among(NodeId node, const props::PropSet& properties) const;
  // Whether every track of the node that moves or waits to is for a property in `properties`
  // (true for a node that runs none): one walk over the node's few tracks.
  bool live_tracks_only_among(NodeId node, const props::PropSet& properties) const;

 private:
  struct Key {
    NodeId node;
    PropId property;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept { return Fx{}(std::pair{k.node, k.property}); }
  };

  void check_track(std::uint32_t track) const;
  bool valid(TrackId id) const;
  double clock_time(std::uint32_t clock) const;
  float threshold(std::uint8_t unit) const;
  std::pair<float, float> sample_lane(std::uint32_t lane, double t) const;
  float final_target(std::uint32_t lane) const;
  void start_lane(std::uint32_t lane, const layer::Layer& layer, std::uint8_t blend, double now, float target,
                  std::optional<float> velocity, float epsilon, float velocity_epsilon);
  void push_pending(std::uint32_t lane, const Pending& pending);
  void start_due(std::uint32_t track, double now);
  void refresh_times(std::uint32_t track);
  void commit_scheduled(std::uint32_t track, std::uint64_t token);
  void free_extras(std::uint32_t lane);
  void free_pending(std::uint32_t lane);
  void settle_lane(std::uint32_t lane);
  void activate(std::uint32_t track);
  void deactivate(std::uint32_t track);
  void emit_completed(std::uint32_t track, std::uint64_t token, bool finished);
  std::span<const float> lanes_of(const std::vector<float>& field, std::uint32_t track) const;
  std::optional<std::uint32_t> track_of(NodeId node, PropId property) const;

  // Per lane.
  std::vector<float> target_;
  std::vector<float> value_;
  std::vector<float> velocity_;
  std::vector<layer::Segment> primary_;
  std::vector<std::uint32_t> first_extra_;
  std::vector<std::uint32_t> first_pending_;
  std::vector<layer::Layer> layer_;
  // Per track.
  std::vector<std::uint32_t> lane_base_;
  std::vector<std::uint8_t> lane_count_;
  std::vector<double> ends_at_;
  std::vector<double> next_start_;
  std::vector<std::uint32_t> active_pos_;
  std::vector<Meta> meta_;
  std::vector<std::uint32_t> clock_;
  std::vector<bool> idle_;
  // Pools with their free lists.
  std::vector<Extra> extras_;
  std::uint32_t free_extra_ = kNone;
  std::vector<Pending> pending_;
  std::uint32_t free_pending_ = kNone;
  std::vector<SubClock> clocks_;
  std::vector<std::uint32_t> free_clocks_;
  std::array<std::vector<std::uint32_t>, MAX_LANES + 1> free_blocks_;
  std::vector<std::uint32_t> free_tracks_;
  // Lookups.
  FlatMap<Key, std::uint32_t, KeyHash> tracks_;
  FlatMap<NodeId, std::uint32_t, Fx> newest_;
  FlatMap<NodeId, std::uint32_t, Fx> node_clock_;
  std::uint64_t links_ = 0;
  std::uint64_t writes_ = 0;
  std::uint64_t edits_ = 0;

  double time_ = 0.0;
  float pixel_scale_ = 2.0F;
  bool reduced_motion_ = false;
  std::vector<std::uint32_t> active_;
  // Bounds on the nodes of the active tracks: a node outside them animates nothing, which answers
  // the commit's question of every node it keeps without a lookup. A track that starts widens
  // them; one that stops leaves them wide until the frame step draws them in again.
  NodeId active_low_{};
  NodeId active_high_{};
  void renew_active_bounds();
  std::vector<TrackId> changed_in_;
  std::vector<TrackId> changed_out_;
  std::vector<MotionEvent> events_;
  std::size_t seen_ = 0;
};

template <value::AnimatableValue T>
std::pair<TrackId, bool> AnimationStore::set(NodeId node, PropId property, std::uint8_t unit, const T& v) {
  constexpr std::size_t n = value::Animatable<T>::lanes;
  std::array<float, n> lanes{};
  value::Animatable<T>::write_lanes(v, lanes);
  if (const auto found = track_of(node, property)) {
    check_lanes(*found, n);
    if (at_rest_on(*found, lanes)) return {track_id(*found), false};
  }
  const std::uint32_t track = ensure(node, property, unit, lanes, n);
  set_raw(track, lanes);
  return {track_id(track), true};
}

template <value::AnimatableValue T>
std::pair<TrackId, bool> AnimationStore::animate(NodeId node, PropId property, std::uint8_t unit, const T& target,
                                                 curve::Anim anim) {
  constexpr std::size_t n = value::Animatable<T>::lanes;
  const auto found = track_of(node, property);
  // The first value a property receives is shown at once, never animated from nothing.
  if (!found) return set(node, property, unit, target);
  check_lanes(*found, n);
  std::array<float, n> lanes{};
  value::Animatable<T>::write_lanes(target, lanes);
  const bool started = animate_raw(*found, lanes, anim);
  return {track_id(*found), started};
}

template <value::AnimatableValue T>
std::optional<T> AnimationStore::current(NodeId node, PropId property) const {
  const auto found = track_of(node, property);
  if (!found) return std::nullopt;
  return value::Animatable<T>::read_lanes(lanes_of(value_, *found));
}

template <value::AnimatableValue T>
std::optional<T> AnimationStore::latest(NodeId node, PropId property) const {
  const auto found = track_of(node, property);
  if (!found) return std::nullopt;
  std::array<float, MAX_LANES> lanes{};
  const std::uint32_t base = lane_base_[*found];
  for (std::uint32_t i = 0; i < lane_count_[*found]; ++i) lanes[i] = final_target(base + i);
  return value::Animatable<T>::read_lanes(std::span<const float>(lanes.data(), lane_count_[*found]));
}

}  // namespace kivra_motion::store
