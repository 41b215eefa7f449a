// One node of the paint walk up to what it draws: its opacity, where it is drawn in points and
// in device pixels, and whether it shows.

#include <algorithm>
#include <cmath>
#include <span>

#include "kivra/runtime/layout/layout_hooks.hpp"
#include "kivra/runtime/paint/paint.hpp"
#include "kivra/runtime/paint/pixel_snap.hpp"
#include "kivra/runtime/paint/turn.hpp"
#include "kivra/runtime/paint/walk.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/scroll/sticky_shift.hpp"
#include "kivra/runtime/motion/motion_props.hpp"
#include "kivra/runtime/motion/steps.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/runtime/scroll/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace {

// A loop on a node drawn fainter than this asks for no frames.
constexpr float kLoopSeen = 1.0F / 255.0F;

bool overlaps(const render::Vec4& a, const render::Vec4& b) {
  return a[0] < b[2] && a[2] > b[0] && a[1] < b[3] && a[3] > b[1];
}

// Whether a box keeps clear of a rounded clip's corners: it lies inside the clip deflated on
// each side by the larger reach of that side's two corners.
bool clear_of_corners(const render::Vec4& box, const render::Vec4& clip, const render::Vec4& radii) {
  const auto reach = [](float r) { return r < 0.0F ? -r * 1.5286648F : r; };
  const float left = std::max(reach(radii[0]), reach(radii[3]));
  const float top = std::max(reach(radii[0]), reach(radii[1]));
  const float right = std::max(reach(radii[1]), reach(radii[2]));
  const float bottom = std::max(reach(radii[2]), reach(radii[3]));
  return box[0] >= clip[0] + left && box[1] >= clip[1] + top && box[2] <= clip[2] - right && box[3] <= clip[3] - bottom;
}

}  // namespace

// An anchored element (a pop-over, a menu) is placed against its target where the target is
// drawn in this frame, so that it follows a target that slides or scrolls without a layout;
// a target not drawn yet is taken where layout and scrolling put it. Its subtree is drawn at
// the zoom its target is drawn at, about the edge that faces the target. Answers whether the
// inherited state was replaced.
bool PaintSteps::place_anchored(RuntimeCore& rt, const paint::PaintFrame& frame, std::uint32_t i,
                                const el::Anchor& spec, types::Inh& from) {
  const paint::Scratch& sc = rt.paint_.paint_scratch;
  const std::optional<std::uint32_t> target = anchor::anchor_index(rt, i, spec);
  if (!target) return false;
  const render::Vec4& seen = sc.screen[*target];
  const bool painted = seen != render::Vec4{};
  const float z = std::max(painted ? anchor::inherited_live_zoom(rt, i) : 1.0F, 0.001F);
  const types::Rect against = painted ? types::Rect{seen[0], seen[1], seen[0] + seen[2], seen[1] + seen[3]}
                                      : sticky::anchored_target(rt, *target, rt.window_.width, frame.view_height);
  el::Anchor zoomed = spec;
  zoomed.gap *= z;
  const types::Node& node = rt.arena_.nodes[i];
  const auto shown = rt.motion_.scene.presented(node.id);
  const float wx = shown ? shown->rect.x : node.box.x0;
  const float wy = shown ? shown->rect.y : node.box.y0;
  const float w = (shown ? shown->rect.width : node.box.width()) * z;
  const float h = (shown ? shown->rect.height : node.box.height()) * z;
  const auto at = anchor::anchor_position(zoomed, against, w, h, rt.window_.width, frame.view_height);
  const types::Rect placed{at[0], at[1], at[0] + w, at[1] + h};
  if (std::fabs(z - 1.0F) <= 1e-6F) {
    from.offset_x = placed.x0 - wx;
    from.offset_y = placed.y0 - wy;
    from.zoom = 1.0F;
    from.zoom_shift = {0.0F, 0.0F};
    return true;
  }
  const auto [ox, oy] = anchor::zoom_origin(spec, placed, against);
  from.offset_x = ox + (placed.x0 - ox) / z - wx;
  from.offset_y = oy + (placed.y0 - oy) / z - wy;
  from.zoom = z;
  from.zoom_shift = {ox * (1.0F - z), oy * (1.0F - z)};
  return true;
}

// A loop drawn on screen wants the next frame; one still in its start delay wakes the window when
// it starts.
void PaintSteps::note_paint_loop(RuntimeCore& rt, const paint::NodeMotion& motion) {
  if (motion.loop_seen) rt.motion_.looping_active = true;
  if (motion.loop_start && (!rt.clock_.next_wake || *motion.loop_start < *rt.clock_.next_wake)) rt.clock_.next_wake = motion.loop_start;
}

// One node: its opacity, its box in points and pixels, culling, the layers it opens, what it
// draws, the fade and corners its records take, what its children inherit, and its regions.
void PaintSteps::paint_node(RuntimeCore& rt, const paint::PaintFrame& frame, paint::CacheScope& cache, std::uint32_t i,
                            bool launched_any) {
  const types::Node& node = rt.arena_.nodes[i];
  types::Inh parent = node.parented() && node.parent < i ? rt.arena_.inherited[node.parent] : types::Inh{};
  // A launched element flies over everything: no ancestor clip cuts it.
  if (launched_any && rt.flight_.launches.flying(node.id)) {
    parent.clip = types::unbounded;
    parent.input_clip = types::unbounded;
    parent.fade = {};
  }
  rt.arena_.inherited[i] = parent;
  const el::El* drawn = NodeSteps::painted_element(rt, i);
  const std::optional<std::uint32_t> slot = drawn != nullptr ? rt.motion_.scene.slot(node.id) : std::nullopt;
  if (!slot) return;
  const el::El& e = *drawn;
  if (e.rare && e.rare->anchor && e.rare->anchor->placed && node.parented() && node.parent < i &&
      PaintSteps::place_anchored(rt, frame, i, *e.rare->anchor, parent)) {
    rt.arena_.inherited[i] = parent;
  }
  paint::WalkNode at(i, node, e, parent);
  at.slot = *slot;
  // Inside an elided cached layer nothing is drawn; regions and inherited state still are.
  at.elided = i >= cache.elided_begin && i < cache.elided_end;
  // What the node hands its children, from what it inherits; each step below settles its part.
  types::Inh inh = parent;
  paint::NodeMotion motion;
  if (!PaintSteps::weigh_node_opacity(rt, at, motion, inh)) return;
  paint::NodeBox placed;
  if (!PaintSteps::place_node_box(rt, frame, at, motion, placed, inh)) return;
  PaintSteps::snap_node_box(rt, frame, at, placed);
  paint::NodeCull cull;
  PaintSteps::cull_node(rt, frame, at, motion, placed, cull);
  paint::NodeLayers layers;
  PaintSteps::open_node_layers(rt, frame, cache, at, motion, placed, cull, layers, inh);
  if (cull.visible) PaintSteps::draw_node(rt, frame, at, motion, placed, layers);
  PaintSteps::finish_node_records(rt, at, cull, layers);
  PaintSteps::clip_node_children(rt, frame, cache, at, placed, cull, layers, inh);

  // A turned node takes the pointer over its turned bounds; picking then tests the box itself.
  const render::Vec4& seen = rt.paint_.paint_scratch.screen[i];
  PaintSteps::push_paint_regions(rt, frame, i, placed.turn_index != 0 ? types::Rect{seen[0], seen[1], seen[0] + seen[2], seen[1] + seen[3]}
                                                 : types::Rect{placed.x0, placed.y0, placed.x1, placed.y1});
}

// The node's motion and opacity as they stand this frame; answers false for a node that draws
// nothing, which hands its opacity down and is done.
bool PaintSteps::weigh_node_opacity(RuntimeCore& rt, const paint::WalkNode& at, paint::NodeMotion& motion,
                                    types::Inh& inh) {
  paint::Scratch& sc = rt.paint_.paint_scratch;
  // The scene's presented record moves and fades the node as its motion stands this frame.
  const std::optional<kivra_motion::scene::Presented>& record = rt.motion_.scene.node(at.slot).presented;
  motion.shown = record ? &*record : nullptr;
  const float motion_opacity = motion.shown ? motion.shown->opacity : 1.0F;
  // The blur as it stands this frame: a transition's pose blurs the node on its way in and out.
  motion.shown_blur = motion.shown ? motion.shown->blur : at.vb.blur;
  motion.motion_dx = motion.shown ? motion.shown->rect.x - at.node.box.x0 : 0.0F;
  motion.motion_dy = motion.shown ? motion.shown->rect.y - at.node.box.y0 : 0.0F;
  // A bound opacity lives in the scene and stands in for the element's own.
  const bool bound_opacity =
      at.node.cold && std::ranges::any_of(at.node.cold->bindings, [](const live::Bound& b) { return b.target == live::Target::Opacity; });
  // The opacity of an element with a visual timing of its own moves in the scene, once it has
  // changed.
  float element_alpha = at.vb.opacity;
  if (at.e.rare && at.e.rare->visual_timing) {
    if (const auto moving = rt.motion_.scene.value<float>(at.node.id, kivra_motion::props::PropId{props::kOwnOpacity})) {
      element_alpha = std::clamp(*moving, 0.0F, 1.0F);
    }
  }
  float own_alpha = (bound_opacity ? 1.0F : element_alpha) * motion_opacity;
  // A loop or a keyframe sequence fades and scales the node as it stands this frame. Whether
  // it is seen is judged without its own fade, so that a sequence fading in from nothing runs.
  motion.loop = rt.motion_.loops.empty() ? RuntimeCore::LoopLook{} : MotionSteps::loop_look(rt, at.node.id);
  const bool loop_drawn = at.parent.opacity * own_alpha * PaintSteps::group_mix(rt, at.i) >= kLoopSeen;
  motion.loop_seen = motion.loop.runs && loop_drawn;
  // A loop still in its start delay wakes the window when it starts instead of asking for frames.
  motion.loop_start = motion.loop.starts_in && loop_drawn ? std::optional(rt.clock_.now + *motion.loop.starts_in) : std::nullopt;
  own_alpha *= motion.loop.opacity;

  motion.own_alpha = own_alpha;
  motion.effective = at.parent.opacity * own_alpha * PaintSteps::group_mix(rt, at.i);
  // What is left of the node on screen: a layer's children inherit 1 but are drawn at its opacity.
  sc.opacity[at.i] = (at.node.parented() && at.node.parent < at.i ? sc.opacity[at.node.parent] : 1.0F) * own_alpha * PaintSteps::group_mix(rt, at.i);
  if (motion.effective <= paint::kDrawsNothing) {
    PaintSteps::note_paint_loop(rt, motion);
    inh.opacity = motion.effective;
    rt.arena_.inherited[at.i] = inh;
    return false;
  }
  return true;
}

// Where the node is drawn, in points: its own and inherited offsets and zoom, its motion, a stuck
// row's shift and a flight's box. Answers false for a node inside an elided cached layer, which
// only hands its offset down and keeps its regions.
bool PaintSteps::place_node_box(RuntimeCore& rt, const paint::PaintFrame& frame, const paint::WalkNode& at,
                                const paint::NodeMotion& motion, paint::NodeBox& placed, types::Inh& inh) {
  paint::Scratch& sc = rt.paint_.paint_scratch;
  // Geometry: points moved by the inherited offset, quantised, then device pixels.
  // The presented scale zooms the node and its subtree about the presented origin, inside the
  // zoom it inherits.
  float zoom = at.parent.zoom;
  std::array<float, 2> shift = at.parent.zoom_shift;
  // A stuck row moves with its subtree, as an offset of its own would.
  const std::array<float, 2> stuck = ScrollingSteps::stuck_offset(rt, at.i);
  // A flying element: kept fixed against scrolling under it, drawn at its travel box's size.
  const RuntimeCore::FlightPaint flown = PaintSteps::flight_paint(rt, at.i, at.parent);
  const float own_dx = at.vb.offset_x + stuck[0] + flown.offset[0];
  const float own_dy = at.vb.offset_y + stuck[1] + sc.growth_offset[at.i] + flown.offset[1];
  sc.stuck_shift[at.i] = stuck[0] != 0.0F ? stuck[0] : stuck[1];
  // A sequence's pose scales about the same origin, the box's centre without a presented one.
  const float scaled = (motion.shown ? motion.shown->scale_x : 1.0F) * motion.loop.scale;
  if (scaled != 1.0F) {
    const std::array<float, 2> origin =
        motion.shown ? motion.shown->origin : std::array<float, 2>{(at.node.box.x0 + at.node.box.x1) * 0.5F, (at.node.box.y0 + at.node.box.y1) * 0.5F};
    shift[0] += (origin[0] + own_dx + at.parent.offset_x) * (1.0F - scaled) * zoom;
    shift[1] += (origin[1] + own_dy + at.parent.offset_y) * (1.0F - scaled) * zoom;
    zoom *= scaled;
  }
  sc.painted_scale[at.i] = zoom;
  const float x0 = (at.node.box.x0 + own_dx + at.parent.offset_x + motion.motion_dx) * zoom + shift[0];
  const float y0 = (at.node.box.y0 + own_dy + at.parent.offset_y + motion.motion_dy) * zoom + shift[1];
  float x1 = (at.node.box.x1 + own_dx + at.parent.offset_x + motion.motion_dx) * zoom + shift[0];
  float y1 = (at.node.box.y1 + own_dy + at.parent.offset_y + motion.motion_dy) * zoom + shift[1];
  // The box is drawn at the size the scene presents as well as at its place: a box whose size
  // moves glides its edges with its place, and a bound frame's live rectangle (the kit's scroll
  // bar) changes without a rebuild. A size within 1/32 of a device pixel of the laid-out one is
  // the laid-out one, so that a box at rest keeps its exact edges.
  const float rx0 = at.node.box.x0 + own_dx + at.parent.offset_x + motion.motion_dx;
  const float ry0 = at.node.box.y0 + own_dy + at.parent.offset_y + motion.motion_dy;
  float rw = at.node.box.x1 - at.node.box.x0;
  float rh = at.node.box.y1 - at.node.box.y0;
  if (motion.shown) {
    const float laid_w = rw;
    const float laid_h = rh;
    const float w = std::fabs(motion.shown->rect.width - laid_w) * frame.s < 0.03125F ? laid_w : std::max(motion.shown->rect.width, 0.0F);
    const float h = std::fabs(motion.shown->rect.height - laid_h) * frame.s < 0.03125F ? laid_h : std::max(motion.shown->rect.height, 0.0F);
    x1 = x0 + w * zoom;
    y1 = y0 + h * zoom;
    // A live frame's size is where it rests; a size on its way to the laid-out one is a motion.
    if (at.node.cold && std::ranges::any_of(at.node.cold->bindings, [](const live::Bound& b) { return b.target == live::Target::Frame; })) {
      rw = w;
      rh = h;
    }
  }
  if (flown.size) {
    x1 = x0 + (*flown.size)[0] * zoom;
    y1 = y0 + (*flown.size)[1] * zoom;
    rw = (*flown.size)[0];
    rh = (*flown.size)[1];
  }
  // A growing element shows the height its track has reached, and clips its rows to it.
  const auto grown_track = rt.growth_.grow_tracks.empty() ? rt.growth_.grow_tracks.end() : rt.growth_.grow_tracks.find(at.node.id);
  const bool grows = grown_track != rt.growth_.grow_tracks.end();
  if (grows) {
    y1 = y0 + grown_track->second.current * zoom;
    rh = grown_track->second.current;
  }
  if (sc.row_height[at.i] >= 0.0F) {
    y1 = y0 + sc.row_height[at.i] * zoom;
    rh = sc.row_height[at.i];
  }
  placed.reference = {rx0, ry0, rx0 + rw, ry0 + rh};
  // A node the scene moves glides towards its resting box. Its size is the one drawn above, so a
  // height that a growth track or a row sets rests where it is drawn.
  placed.rest.reset();
  if (motion.shown && (motion.motion_dx != 0.0F || motion.motion_dy != 0.0F || x1 - x0 != rw * zoom || y1 - y0 != rh * zoom)) {
    if (const auto rest = rt.motion_.scene.rest(at.node.id)) {
      const float bx = (rest->x + own_dx + at.parent.offset_x) * zoom + shift[0];
      const float by = (rest->y + own_dy + at.parent.offset_y) * zoom + shift[1];
      const bool height_set = grows || sc.row_height[at.i] >= 0.0F;
      placed.rest = render::Vec4{bx, by, bx + rest->width * zoom, height_set ? by + (y1 - y0) : by + rest->height * zoom};
    }
  }
  placed.zoom = zoom;
  placed.shift = shift;
  placed.own_dx = own_dx;
  placed.own_dy = own_dy;
  placed.x0 = x0;
  placed.y0 = y0;
  placed.x1 = x1;
  placed.y1 = y1;
  // Only a height on its way clips the rows: a track at rest shows the laid-out height, and rows
  // that glide into a list which shrank at once are drawn where they glide, as in any column.
  placed.grows = grows && !grown_track->second.at_rest();
  if (at.elided) {
    // Drawn from the layer's texture: the node only hands its offset down and keeps its regions.
    inh.offset_x = at.parent.offset_x + own_dx;
    inh.offset_y = at.parent.offset_y + own_dy;
    rt.scrolling_.scroll_children(at.node, inh);
    inh.zoom = zoom;
    inh.zoom_shift = shift;
    inh.opacity = 1.0F;
    rt.arena_.inherited[at.i] = inh;
    sc.screen[at.i] = {x0, y0, x1 - x0, y1 - y0};
    sc.visible[at.i] = 1;
    PaintSteps::note_paint_loop(rt, motion);
    PaintSteps::push_paint_regions(rt, frame, at.i, {x0, y0, x1, y1});
    return false;
  }
  return true;
}

// The node's box on the device pixel grid, snapped where it is still, and turned where it rotates.
void PaintSteps::snap_node_box(RuntimeCore& rt, const paint::PaintFrame& frame, const paint::WalkNode& at,
                               paint::NodeBox& placed) {
  paint::Scratch& sc = rt.paint_.paint_scratch;
  render::Vec4 device{paint::quantise(placed.x0, frame.s) * frame.s, paint::quantise(placed.y0, frame.s) * frame.s, paint::quantise(placed.x1, frame.s) * frame.s,
                      paint::quantise(placed.y1, frame.s) * frame.s};
  // Culling reads the laid-out box: snapping moves an edge by under half a pixel, which the
  // culling slack covers.
  const render::Vec4 laid = device;
  // Boxes land on whole device pixels, centred children staying centred. One drawn under a zoom
  // (an entrance's scale, a press) is drawn where it is, and one whose size glides a pixel or
  // more from its laid-out size too, so that their edges move smoothly instead of a whole pixel
  // at a time; they land on the grid as they settle.
  if (!at.vb.snap_exempt && std::fabs(placed.zoom - 1.0F) <= 1e-5F) {
    const render::Vec4 reference{paint::quantise(placed.reference[0], frame.s) * frame.s, paint::quantise(placed.reference[1], frame.s) * frame.s,
                                 paint::quantise(placed.reference[2], frame.s) * frame.s, paint::quantise(placed.reference[3], frame.s) * frame.s};
    const auto& from = at.node.parented() && at.node.parent < at.i ? sc.snaps[at.node.parent] : std::nullopt;
    // A moving node keeps its place between pixels, the rounding it had when its motion began
    // giving way to the one of its resting box as it arrives, so that it glides rather than
    // stepping a whole pixel at a time.
    std::optional<pixel_snap::SnapMotion> moving;
    if (placed.rest) {
      const render::Vec4& r = *placed.rest;
      const render::Vec4 rest{paint::quantise(r[0], frame.s), paint::quantise(r[1], frame.s), paint::quantise(r[2], frame.s), paint::quantise(r[3], frame.s)};
      const render::Vec4 presented{device[0] / frame.s, device[1] / frame.s, device[2] / frame.s, device[3] / frame.s};
      moving = pixel_snap::motion(presented, rest, false, false, frame.s);
      // The tail of a spring, under 1/64 of a pixel from rest on every edge, is at rest already.
      if (moving && std::ranges::all_of(moving->displacement, [](float d) { return std::fabs(d) <= 1.0F / 64.0F; })) moving.reset();
    }
    auto [painted, record] =
        sc.glides.snapped(at.node.id, moving, device, reference, {0.0F, 0.0F}, 0, from ? &*from : nullptr, placed.zoom);
    device = painted;
    sc.snaps[at.i] = record;
  }
  const render::Vec4 rect{device[0], device[1], device[2] - device[0], device[3] - device[1]};
  // A rotated node turns about its box's centre, inside any turn of its ancestors; what it and
  // its subtree cover on screen is the turned box.
  const bool rotated = std::fabs(at.vb.rotation) > 1e-6F;
  const turn::TurnSource turn_source{rect, rect[0] + rect[2] * 0.5F, rect[1] + rect[3] * 0.5F, paint::as_vec(at.parent.clip)};
  const std::uint32_t turn_index =
      turn::compose_turn(sc.turns, at.parent.turn, rotated ? std::optional(at.vb.rotation) : std::nullopt, turn_source).second;
  const render::Vec4 screen = turn_index != 0 ? sc.turns[turn_index - 1].bbox(device) : device;
  sc.screen[at.i] = {screen[0] / frame.s, screen[1] / frame.s, (screen[2] - screen[0]) / frame.s, (screen[3] - screen[1]) / frame.s};
  if (turn_index != 0) sc.unturned[at.i] = {device[0] / frame.s, device[1] / frame.s, device[2] / frame.s, device[3] / frame.s};
  sc.snap_shift[at.i] = (device[1] - laid[1]) / frame.s;
  placed.device = device;
  placed.laid = laid;
  placed.rect = rect;
  placed.rotated = rotated;
  placed.turn_index = turn_index;
}

// Whether the node shows, and the rounded clip its records carry.
void PaintSteps::cull_node(RuntimeCore& rt, const paint::PaintFrame& frame, const paint::WalkNode& at,
                           const paint::NodeMotion& motion, const paint::NodeBox& placed, paint::NodeCull& cull) {
  paint::Scratch& sc = rt.paint_.paint_scratch;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  // Culling: blur reaches beyond the box, and two pixels of slack keep antialiased edges.
  float own_fade = 0.0F;
  if (at.cold.edge_fade) own_fade = *std::ranges::max_element(*at.cold.edge_fade);
  const float margin = 3.0F * (at.parent.blur + placed.zoom * at.vb.blur) * frame.s + own_fade * placed.zoom * frame.s + 2.0F;
  const render::Vec4 culled = placed.turn_index != 0 ? sc.turns[placed.turn_index - 1].bbox(placed.laid) : placed.laid;
  const render::Vec4 grown{culled[0] - margin, culled[1] - margin, culled[2] + margin, culled[3] + margin};
  const render::Vec4 clip = paint::as_vec(at.parent.clip);
  // Inside a turn the clip lies in the turned layer's own space, the turned box in the window's.
  const render::Vec4 cull_clip =
      at.parent.turn == 0 || clip == render::kNoClip ? clip : turn::screen_clip_of(0, std::span(&at.parent, 1), sc.turns);
  const bool culled_in = overlaps(grown, cull_clip) && overlaps(grown, frame.viewport);
  sc.visible[at.i] = culled_in ? 1 : 0;
  // A loop drawn on screen wants the next frame; one culled away waits until it shows.
  if (culled_in) PaintSteps::note_paint_loop(rt, motion);
  bool visible = culled_in && !at.elided;
  // A rounded clip from an ancestor is carried by the instances themselves, unless the node
  // keeps clear of every corner.
  const render::Vec4 round =
      at.node.parented() && at.node.parent < at.i ? sc.clip_radii[at.node.parent] : render::Vec4{};
  const bool rounding = round != render::Vec4{} && !clear_of_corners(placed.device, clip, round);
  const std::size_t node_first = draws.size();
  cull.clip = clip;
  cull.culled_in = culled_in;
  cull.visible = visible;
  cull.round = round;
  cull.rounding = rounding;
  cull.node_first = node_first;
}

}  // namespace kivra::runtime
