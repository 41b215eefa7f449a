#pragma once
// What the paint walk hands from one step to the next, and the few helpers its steps share. Each
// record belongs to the phase that settles it: the frame's inputs and order at the walk's start,
// the open cached layer across the walk, and for each node its element, then its motion, box,
// culling and layers, one step after another. A step takes the records it reads as const and
// the one it settles as mutable; what a node hands its children is its `types::Inh`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kivra/el/focus.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/render/instance.hpp"
#include "kivra/runtime/nodes/types.hpp"
#include "kivra/runtime/paint/cache_layer.hpp"
#include "kivra/runtime/paint/soft_edges.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime::paint {

// A node drawn at this opacity or fainter draws nothing.
inline constexpr float kDrawsNothing = 0.001F;
// The runtime's colour properties of a node's box, as the commit animates them.
inline constexpr kivra_motion::props::PropId kFillProperty{64};
inline constexpr kivra_motion::props::PropId kBorderProperty{65};
inline constexpr kivra_motion::props::PropId kOutlineProperty{77};

inline render::Vec4 as_vec(const types::Rect& r) { return {r.x0, r.y0, r.x1, r.y1}; }
inline types::Rect as_rect(const render::Vec4& v) { return {v[0], v[1], v[2], v[3]}; }

// What the whole walk reads, settled once by `begin_paint_pass` and read-only from then on.
struct PaintFrame {
  std::uint32_t n = 0;
  std::uint32_t committed = 0;
  float s = 1.0F;  // device pixels per point
  bool any_hover_group = false;
  float view_height = 0.0F;
  render::Vec4 viewport{};
  std::uint64_t environment = 0;  // what every cached layer's key holds
  // Colour tracks are looked up only in frames in which some track moves.
  bool tracks_move = false;
  std::optional<std::uint32_t> trap;  // the scope that traps the focus, outside which input meets nothing
  // Whether the focused element takes the window's ring is settled once, before any node draws.
  std::optional<std::uint32_t> default_ring;
};

// The walk's order: empty for arena order. The walk follows the node order the commit made when
// `ordered`; the raised subtrees start at `raised_from`.
struct PaintOrder {
  std::vector<std::uint32_t> nodes;
  bool ordered = false;
  std::uint32_t raised_from = 0;
};

// The cached layer the walk has open: at most one at a time; its subtree is not drawn while it is
// elided.
struct CacheScope {
  std::optional<cache_layer::OpenCachedLayer> open_cache;
  std::uint32_t elided_begin = 0;
  std::uint32_t elided_end = 0;
};

// One node of the walk as `paint_node` meets it: the node, its element and what it inherits.
struct WalkNode {
  WalkNode(std::uint32_t at, const types::Node& n, const el::El& element, const types::Inh& from)
      : i(at), node(n), e(element), vb(element.visual),
        cold(element.visual.cold ? *element.visual.cold : el::visual::default_cold()), parent(from) {}
  std::uint32_t i;
  const types::Node& node;
  const el::El& e;
  const el::VisualBlock& vb;
  const el::visual::VisualCold& cold;
  types::Inh parent;  // what the node inherits
  std::uint32_t slot = 0;  // the node's slot in the scene
  bool elided = false;  // inside an elided cached layer
};

// The per-node records below are made afresh for every node the walk meets, so each has a
// constructor of its own: GCC makes a record whose default member initialisers are nearly all
// zero by clearing all of it first, as a `rep stos` at these sizes, which costs tens of cycles to
// start on AMD's cores, three times per node; a constructor's member-wise stores cost a few.

// The node's motion and opacity as they stand this frame, settled by `weigh_node_opacity`.
struct NodeMotion {
  NodeMotion() {}  // NOLINT(modernize-use-equals-default): see above
  const kivra_motion::scene::Presented* shown = nullptr;  // in the scene, for this node's walk
  float shown_blur = 0.0F;
  float motion_dx = 0.0F;
  float motion_dy = 0.0F;
  float own_alpha = 1.0F;
  RuntimeCore::LoopLook loop;
  bool loop_seen = false;
  std::optional<double> loop_start;
  float effective = 0.0F;
};

// The node's box in points (settled by `place_node_box`) and in device pixels (by `snap_node_box`).
struct NodeBox {
  NodeBox() {}  // NOLINT(modernize-use-equals-default): see above
  float zoom = 1.0F;
  std::array<float, 2> shift{};
  float own_dx = 0.0F;
  float own_dy = 0.0F;
  float x0 = 0.0F;
  float y0 = 0.0F;
  float x1 = 0.0F;
  float y1 = 0.0F;
  // Where the node is drawn, in points, at its laid-out size: a box whose size glides a pixel or
  // more away from it is not rounded to the pixel grid.
  render::Vec4 reference{};
  // Where a moving node comes to rest, in points as the box above: its place and size once its
  // motion ends. None for a node that does not move.
  std::optional<render::Vec4> rest;
  bool grows = false;
  render::Vec4 device{};
  render::Vec4 laid{};
  render::Vec4 rect{};
  bool rotated = false;
  std::uint32_t turn_index = 0;
};

// The node's clip, whether it shows, and where its records start, settled by `cull_node`; a
// cached layer drawn from its kept texture turns `visible` off.
struct NodeCull {
  NodeCull() {}  // NOLINT(modernize-use-equals-default): see above
  render::Vec4 clip{};
  bool culled_in = false;
  bool visible = false;
  render::Vec4 round{};
  bool rounding = false;
  std::size_t node_first = 0;
};

// The layers the node opened and what it draws inside them, settled by `open_node_layers`.
struct NodeLayers {
  NodeLayers() {}  // NOLINT(modernize-use-equals-default): see above
  bool has_children = false;
  float own_opacity = 0.0F;
  render::Vec4 inner_clip{};
  soft_edges::Fade fade;
  color::Color fill_colour;
  color::Color border_colour;
  render::Vec4 radii{};
  std::size_t own_first = 0;
  std::uint32_t pulls_before = 0;
};

}  // namespace kivra::runtime::paint
