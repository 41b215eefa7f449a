#pragma once
// Boxes land on the device-pixel grid. A still node's edges are rounded relative to its snapped
// origin, a non-empty axis never collapses, and a child centred in its parent stays exactly
// centred. A moving node glides: the correction snapping applies moves from the one it had when
// its motion began to the one of its resting place, in step with the motion, so nothing jumps at
// either end. A layer that moves keeps its last transforms as fading ghosts for a tenth of a
// second. Device pixels throughout.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivra/render/instance.hpp"
#include "kivra_motion/props.hpp"

namespace kivra::runtime::pixel_snap {

// x0, y0, x1, y1.
using Edges = render::Vec4;
using kivra_motion::props::NodeId;

// What a snapped node hands its children.
struct SnapRecord {
  Edges painted{};           // the final box, absolute
  Edges resting{};           // the resting box relative to the origin, unsnapped
  Edges resting_snapped{};   // the same, snapped
  Edges current{};           // the current (displaced) box relative to the origin
  Edges painted_relative{};  // the final box relative to the snapped origin
  Edges fractions{};         // per edge, how much of the glide is still to go; 0 when still
};

// A node's motion for one frame: per edge its displacement from the resting box (device
// pixels), the resting box (points) and a weight.
struct SnapMotion {
  Edges displacement{};
  Edges resting{};
  float weight = 1.0F;
};

// The rounding rule on one axis: edges a < b relative to origin o; an axis under half a pixel is
// left as it is. Answers the absolute edges.
std::array<float, 2> round_axis(float a, float b, float origin);
// The centring rule: the span [lo, hi] centred in the parent's resting box (relative, unsnapped)
// lands centred in its snapped counterpart, when both snapped edges are whole and the insets
// differ by less than 1/16. `axis` 0 is x, 1 is y.
std::optional<std::array<float, 2>> resting(const Edges& parent, const Edges& parent_snapped, float lo, float hi,
                                            std::size_t axis);
// A node without motion: its box rounded on both axes (centred in its parent where that holds).
SnapRecord still(const Edges& rect, const std::array<float, 2>& origin, const SnapRecord* parent);
// The motion of a node presented at `presented` whose scene rests it at `rest` (both in points);
// none without a resting box or when skipped. With `bottom_follows_top` the bottom edge moves as
// the top one does.
std::optional<SnapMotion> motion(const Edges& presented, const std::optional<Edges>& rest, bool skip,
                                 bool bottom_follows_top, float scale);

struct Glide {
  Edges target{};  // the motion's resting box and weight when the glide began
  float target_weight = 0.0F;
  Edges resting{};
  Edges start_correction{};
  Edges rest_correction{};
  Edges start_displacement{};
  Edges parent_fractions{};
  Edges parent_resting{};
  std::uint32_t last_frame = 0;
};

struct Layer {
  Edges last{};
  double moved_at = 0.0;
  double settled_at = 0.0;
  std::array<Edges, 2> ghosts{};
  std::array<float, 2> ghost_weights{};
  std::uint32_t last_frame = 0;
  bool moving = false;
};

// One layer's snapping state for this frame.
struct LayerSnap {
  std::array<render::Vec4, 2> transforms{};  // per ghost: x scale, x offset, y scale, y offset
  std::array<float, 2> weights{};
  std::array<float, 2> origin{};
  float settle = 1.0F;       // 0 while moving, rising to 1 as the layer settles
  float coincidence = 1.0F;  // how closely the layer sits on its reference box
};
static_assert(sizeof(LayerSnap) == 56);

// The pixel-snapping state of one window.
class Glides {
 public:
  // Starts a frame at clock `time` with the viewport's size; forgets entries unused for 120 frames.
  void begin_frame(double time, std::array<float, 2> viewport);
  // Notes where the layer of node `id` lies this frame; answers its index + 1 for `snapped`.
  std::uint32_t layer(NodeId id, const Edges& rect, const Edges& reference, std::array<float, 2> origin, bool no_fade);
  SnapRecord still(NodeId id, const Edges& rect, std::array<float, 2> origin, const SnapRecord* parent);
  SnapRecord glide(NodeId id, const SnapMotion& motion, const Edges& current, std::array<float, 2> origin,
                   const SnapRecord* parent);
  // The final box of a node whose current box is `rect` and whose layout places it at
  // `reference`, and what it hands its children.
  std::pair<Edges, std::optional<SnapRecord>> snapped(NodeId id, const std::optional<SnapMotion>& motion,
                                                      const Edges& rect, const Edges& reference,
                                                      std::array<float, 2> origin, std::uint32_t layer,
                                                      const SnapRecord* parent, float zoom);

  // Set during a frame while some snapped box has not settled; the frame pass keeps frames coming.
  bool unsettled() const { return unsettled_; }
  const std::vector<LayerSnap>& layer_snaps() const { return layer_snaps_; }
  std::size_t glide_count() const { return glides_.size(); }
  // How many nodes glided so far this frame.
  std::uint32_t glided() const { return glided_; }
  std::size_t layer_count() const { return layers_.size(); }

 private:
  std::vector<LayerSnap> layer_snaps_;
  std::unordered_map<NodeId, Glide, kivra_motion::props::NodeIdHash> glides_;
  std::unordered_map<NodeId, Layer, kivra_motion::props::NodeIdHash> layers_;
  double time_ = 0.0;
  std::array<float, 2> viewport_{};
  std::uint32_t frame_ = 0;
  std::uint32_t glided_ = 0;
  bool unsettled_ = false;
};

}  // namespace kivra::runtime::pixel_snap
