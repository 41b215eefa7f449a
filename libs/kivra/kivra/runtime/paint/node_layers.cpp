// The layers a node of the paint walk opens around what it draws, the fade and rounded clip its
// records take, and how it clips its children.

#include <algorithm>
#include <cmath>

#include "kivra/el/shape.hpp"
#include "kivra/runtime/paint/cache_layer.hpp"
#include "kivra/runtime/paint/paint.hpp"
#include "kivra/runtime/paint/paint_slots.hpp"
#include "kivra/runtime/paint/soft_edges.hpp"
#include "kivra/runtime/paint/turn.hpp"
#include "kivra/runtime/paint/walk.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/scroll/sticky_shift.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/runtime/scroll/steps.hpp"
#include "kivra/video/video.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace {

render::Vec4 intersect(const render::Vec4& a, const render::Vec4& b) {
  return {std::max(a[0], b[0]), std::max(a[1], b[1]), std::min(a[2], b[2]), std::min(a[3], b[3])};
}

// Replaces the fade reaching a stuck row on its pinned side with the one its chain gives.
void stuck_row_fade(const RuntimeCore& r, std::uint32_t row, soft_edges::Fade& fade) {
  const std::vector<types::Node>& nodes = r.arena().nodes;
  const auto setting = ScrollingSteps::sticky_of(r, row);
  const auto container = ScrollingSteps::sticky_container(r, row);
  if (!setting || !container || !nodes[row].parented()) return;
  const el::El* holder = NodeSteps::painted_element(r, *container);
  if (holder == nullptr || !holder->visual.cold || !holder->visual.cold->edge_fade) return;
  const std::uint8_t side = setting->edge == el::StickyEdge::Left ? 0 : setting->edge == el::StickyEdge::Top ? 1 : 3;
  if (!((*holder->visual.cold->edge_fade)[side] > 0.0F)) return;
  // Paint carries one fade rectangle, where the ramps start; the second set is the one its
  // records take, none where the row's parent fades nothing on that side.
  const sticky::Fade f = ScrollingSteps::stuck_fade(r, nodes[row].parent, *container, side, true);
  fade.widths[side] = f.strength;
  fade.ramp[side] = f.edge;
}

// The layer opener `opener` carrying the fade that reaches its node.
render::Instance faded_opener(const soft_edges::Fade& fade, const render::Instance& opener) {
  render::Instance out = opener;
  const auto words = render::pack_fade(fade.widths, fade.ramp, out.clip);
  std::copy_n(words.begin(), 3, out.fade.begin());
  return out;
}

}  // namespace

// The layers the node opens before it draws: a turned layer, a backdrop blur, a cached layer, a
// blurred one, an isolation layer for a translucent node and a fade layer.
void PaintSteps::open_node_layers(RuntimeCore& rt, const paint::PaintFrame& frame, paint::CacheScope& cache,
                                  const paint::WalkNode& at, const paint::NodeMotion& motion,
                                  const paint::NodeBox& placed, paint::NodeCull& cull, paint::NodeLayers& layers,
                                  types::Inh& inh) {
  paint::Scratch& sc = rt.paint_.paint_scratch;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  // Layers: a translucent node with children is composited once, so overlapping children do
  // not show through each other; a rounded clip of the children clips in its own layer.
  const bool has_children = sc.subtree_ends[at.i] > at.i + 1;
  float own_opacity = motion.effective;
  render::Vec4 inner_clip = cull.clip;
  // The fade that reaches this node from a soft-edged ancestor: a layer the node opens carries
  // it, else every record the node draws does.
  soft_edges::Fade fade{render::Vec4{at.parent.fade[0], at.parent.fade[1], at.parent.fade[2], at.parent.fade[3]},
                        paint::as_vec(at.parent.clip_second)};
  // A stuck row in a container with an edge fade on its pinned side fades there as the nodes
  // between it and the container fade their content, not by the container's own fade, which
  // ramps over the content scrolling under it.
  if (sc.stuck_shift[at.i] != 0.0F) stuck_row_fade(rt, at.i, fade);
  const bool fading = fade.widths != render::Vec4{} && soft_edges::in_fade(placed.laid, cull.clip, fade.widths, fade.ramp);
  // What the node draws under its content: two overlapping things (or one with children over
  // it) fade as one inside a layer, so that they do not show through each other.
  // The fill and border colours the commit animates show as they stand this frame.
  color::Color fill_colour = at.vb.fill;
  color::Color border_colour = at.vb.border_color;
  if (frame.tracks_move) {
    if (rt.motion_.scene.store.has_live_track(at.node.id, paint::kFillProperty)) fill_colour = rt.motion_.scene.value<color::Color>(at.node.id, paint::kFillProperty).value_or(at.vb.fill);
    if (rt.motion_.scene.store.has_live_track(at.node.id, paint::kBorderProperty)) {
      border_colour = rt.motion_.scene.value<color::Color>(at.node.id, paint::kBorderProperty).value_or(at.vb.border_color);
    }
  }
  const bool draws_box = fill_colour.a > 0.0F || (at.vb.border_width > 0.0F && border_colour.a > 0.0F);
  const bool box_or_video = draws_box || at.cold.video_surface;
  const int things = (box_or_video ? 1 : 0) + (at.cold.outline ? 1 : 0) + (at.cold.vertical_gradient ? 1 : 0) +
                     (at.cold.gradient ? 1 : 0) + (at.cold.shadows.empty() ? 0 : 1);
  // The subtree of a rotated node is painted unturned into a layer the renderer turns.
  if (placed.rotated) {
    turn::open_turned_layer(draws, sc.scopes, at.i, placed.rect, at.vb.rotation, {placed.rect[0] + placed.rect[2] * 0.5F, placed.rect[1] + placed.rect[3] * 0.5F},
                            inner_clip, at.cold.clip.children ? placed.device : render::kNoClip);
    fade = {};
  }
  // A backdrop blur is a slot the renderer fills from what lies under the node's box.
  if (cull.visible && at.cold.backdrop_blur > 0.0F && at.cold.material == 2 && motion.effective > paint::kDrawsNothing) {
    const paint_slots::BackdropBox box{placed.rect, {at.vb.radii[0] * frame.s * placed.zoom, at.vb.radii[1] * frame.s * placed.zoom,
                                              at.vb.radii[2] * frame.s * placed.zoom, at.vb.radii[3] * frame.s * placed.zoom},
                                       at.vb.continuous_corners};
    paint_slots::push_backdrop_blur(draws, box, {inner_clip, fade.widths, fade.ramp}, std::nullopt, at.cold.backdrop_blur,
                                    frame.s * placed.zoom, 1.0F);
  }
  // A cached root paints its subtree into a layer the renderer keeps; the layer carries the
  // root's opacity like any isolation layer.
  const bool cached = at.vb.cached_root && !cache.open_cache && !at.elided && at.i < frame.committed &&
                      PaintSteps::open_cached_layer(rt, frame, cache, at, motion, placed, cull, fade, inner_clip);
  if (cached) {
    own_opacity = 1.0F;
    inner_clip = render::kNoClip;
    fade = {};
  }
  if (cached || at.elided) {
  } else if (motion.shown_blur > 0.0F && cull.visible) {
    // A blurred node is drawn with its subtree into a layer that the renderer blurs.
    const render::LayerStyle blurred{motion.effective, motion.shown_blur * frame.s * placed.zoom, 0.0F, false};
    PaintSteps::open_paint_scope(rt, at.i, faded_opener(fade, render::Instance::begin_layer(placed.rect, inner_clip, blurred)));
    own_opacity = 1.0F;
    inner_clip = render::kNoClip;
    fade = {};
  } else if ((motion.own_alpha < 1.0F && (has_children || (at.cold.shape && at.cold.shape->overlaps()))) ||
             (frame.any_hover_group && at.i < frame.committed && (sc.translucent_child[at.i] != 0 ||
                                  (at.node.parented() && at.node.parent < at.i && sc.translucent_child[at.node.parent] != 0)))) {
    PaintSteps::open_paint_scope(rt, at.i, faded_opener(fade, render::Instance::begin_layer(placed.rect, inner_clip,
                                                                         render::LayerStyle{motion.effective, 0.0F, 0.0F, false})));
    own_opacity = 1.0F;
    inner_clip = render::kNoClip;
    fade = {};
  } else if (fading && cull.visible && (things >= 2 || (things >= 1 && has_children))) {
    PaintSteps::open_paint_scope(rt, at.i, faded_opener(fade, render::Instance::begin_layer(placed.rect, inner_clip, render::LayerStyle{})));
    inner_clip = render::kNoClip;
    fade = {};
  }
  inh.opacity = own_opacity;
  const render::Vec4 radii{at.vb.radii[0] * frame.s * placed.zoom, at.vb.radii[1] * frame.s * placed.zoom, at.vb.radii[2] * frame.s * placed.zoom,
                           at.vb.radii[3] * frame.s * placed.zoom};
  const std::size_t own_first = draws.size();
  const std::uint32_t pulls_before = sc.video_pulls;
  layers.has_children = has_children;
  layers.own_opacity = own_opacity;
  layers.inner_clip = inner_clip;
  layers.fade = fade;
  layers.fill_colour = fill_colour;
  layers.border_colour = border_colour;
  layers.radii = radii;
  layers.own_first = own_first;
  layers.pulls_before = pulls_before;
}

// A cached root's layer, opened where the root shows and its layer is not too large: the entry
// the renderer keeps is settled, and its subtree elided where the kept texture still holds.
// Answers whether it opened.
bool PaintSteps::open_cached_layer(RuntimeCore& rt, const paint::PaintFrame& frame, paint::CacheScope& cache,
                                   const paint::WalkNode& at, const paint::NodeMotion& motion, const paint::NodeBox& placed,
                                   paint::NodeCull& cull, const soft_edges::Fade& fade, const render::Vec4& inner_clip) {
  paint::Scratch& sc = rt.paint_.paint_scratch;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  float reach = 0.0F;
  for (const el::Shadow& shadow : at.cold.shadows) {
    if (!shadow.inset) {
      reach = std::max(reach, frame.s * placed.zoom *
                                  (3.0F * shadow.blur + shadow.spread + std::fabs(shadow.x) + std::fabs(shadow.y)));
    }
  }
  const render::Vec4 bounds{placed.device[0] - reach, placed.device[1] - reach, placed.device[2] + reach, placed.device[3] + reach};
  if (!(cull.culled_in && bounds[2] - bounds[0] <= cache_layer::kLargestLayer &&
        bounds[3] - bounds[1] <= cache_layer::kLargestLayer)) {
    return false;
  }
  const float raster = frame.s * placed.zoom;
  PaintSteps::settle_cached_root(rt, at.node.id, raster, sc.cache_dirty[at.i] != 0);
  cache_layer::Hasher key;
  key.word(sc.cache_state[at.i]);
  key.word(frame.environment);
  // Hover progress joins the key once the scene animates it; until then hover is in the
  // state hash.
  key.bits(0.0F);
  cache_layer::OpenCachedLayer layer;
  layer.node = at.i;
  layer.id = at.node.id;
  layer.begin = draws.size();
  layer.origin = {bounds[0], bounds[1]};
  layer.size = {bounds[2] - bounds[0], bounds[3] - bounds[1]};
  layer.glyphs_at_open = sc.glyph_count;
  layer.videos_at_open = sc.video_signature;
  cache_layer::ReuseInputs reuse{raster, frame.s, rt.clock_.now, rt.arena_.commit_count, key.h, sc.cache_uncacheable[at.i] != 0, 0, false};
  if (cache_layer::reuse(sc.caches, reuse, layer)) rt.paint_.cache_settling = true;
  PaintSteps::open_paint_scope(rt, at.i, faded_opener(fade, render::Instance::begin_layer(
                                             {bounds[0], bounds[1], layer.size[0], layer.size[1]}, inner_clip,
                                             render::LayerStyle{motion.effective, 0.0F, 0.0F, false})));
  if (layer.elided) {
    cache.elided_begin = at.i;
    cache.elided_end = sc.subtree_ends[at.i];
    cull.visible = false;
  }
  cache.open_cache = layer;
  return true;
}

// After the node drew: a culled media element's signature, the fade that reached it and the
// rounded clip on its records.
void PaintSteps::finish_node_records(RuntimeCore& rt, const paint::WalkNode& at, const paint::NodeCull& cull,
                                     const paint::NodeLayers& layers) {
  paint::Scratch& sc = rt.paint_.paint_scratch;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  // A media element culled away pulls no frame, but a change of its player still moves the
  // signature, as a drawn one's does.
  if (at.cold.video_surface && sc.video_pulls == layers.pulls_before) {
    sc.video_signature = video::fold_unpulled(sc.video_signature, *at.cold.video_surface);
  }

  // The records the node drew carry the fade that reached it.
  if (layers.fade.widths != render::Vec4{}) {
    for (std::size_t d = layers.own_first; d < draws.size(); ++d) {
      const auto words = render::pack_fade(layers.fade.widths, layers.fade.ramp, draws[d].clip);
      std::copy_n(words.begin(), 3, draws[d].fade.begin());
    }
  }

  if (cull.rounding) {
    for (std::size_t d = cull.node_first; d < draws.size(); ++d) {
      if (draws[d].clip == cull.clip && draws[d].fade[3] == 0) render::Instance::round_clip_corners(draws[d], cull.round);
    }
  }
}

// How the node clips its children, in a layer of its own or on their records, and what they
// inherit from it.
void PaintSteps::clip_node_children(RuntimeCore& rt, const paint::PaintFrame& frame, const paint::CacheScope& cache,
                                    const paint::WalkNode& at, const paint::NodeBox& placed,
                                    const paint::NodeCull& cull, const paint::NodeLayers& layers, types::Inh& inh) {
  // The clip the node draws in, narrowed here to what its children are clipped to.
  render::Vec4 inner_clip = layers.inner_clip;
  paint::Scratch& sc = rt.paint_.paint_scratch;
  // A node that clips its children with a soft edge, or with rounded corners and faded edges,
  // does so in a layer of its box opened after its own records, so that its shadows and border
  // stay whole: the layer's clip carries the rounding and the fades act inside it. Rounded
  // corners alone are carried by the children's instances; only a rounded clip that crosses
  // the enclosing clip, or lies inside another rounded one, puts that enclosing clip in a
  // plain layer first.
  const std::array<float, 4> clip_radii =
      at.cold.clip.radii ? *at.cold.clip.radii : std::array<float, 4>{at.vb.radii[0], at.vb.radii[1], at.vb.radii[2], at.vb.radii[3]};
  const bool rounded = std::ranges::any_of(clip_radii, [](float r) { return r != 0.0F; });
  const bool soft = at.cold.soft_clip > 0.0F;
  const bool clip_layer =
      at.cold.clip.children && layers.has_children && (soft || (rounded && at.cold.edge_fade)) && at.i >= cache.elided_end;
  const bool carried = at.cold.clip.children && layers.has_children && rounded && !clip_layer && at.i >= cache.elided_end;
  // Inside a layer this node opened, the ancestor's rounded clip is already the layer's.
  const render::Vec4 enclosing = inner_clip == cull.clip ? cull.round : render::Vec4{};
  render::Vec4 children_round = clip_layer ? render::Vec4{} : enclosing;
  soft_edges::Fade children_fade = layers.fade;
  if (carried) {
    const bool inside = placed.device[0] >= inner_clip[0] && placed.device[1] >= inner_clip[1] && placed.device[2] <= inner_clip[2] &&
                        placed.device[3] <= inner_clip[3];
    if (!inside || enclosing != render::Vec4{}) {
      render::Instance outer =
          faded_opener(layers.fade, render::Instance::begin_layer(placed.rect, inner_clip, render::LayerStyle{}));
      if (enclosing != render::Vec4{}) render::Instance::round_clip_corners(outer, enclosing);
      PaintSteps::open_paint_scope(rt, at.i, outer);
      inner_clip = render::kNoClip;
      children_fade = {};
    }
    const float k = frame.s * placed.zoom;
    children_round = {clip_radii[0] * k, clip_radii[1] * k, clip_radii[2] * k, clip_radii[3] * k};
  }
  if (clip_layer) {
    // The layer's clip is the node's box: its rounded corners are those of the box.
    render::Instance opener =
        faded_opener(layers.fade, render::Instance::begin_layer(placed.rect, intersect(inner_clip, placed.device), render::LayerStyle{}));
    soft_edges::Fade own;
    if (soft) own = soft_edges::faded_by({}, {at.cold.soft_clip, at.cold.soft_clip, at.cold.soft_clip, at.cold.soft_clip}, frame.s * placed.zoom, placed.device);
    if (at.cold.edge_fade) {
      const scroll_edge::Eased e = scroll_edge::eased(*at.cold.edge_fade, rt.scrolling_.scrolled(at.node));
      own = soft_edges::faded_by(own, e.lengths, frame.s * placed.zoom, placed.device, e.shifts);
    }
    if (own.widths != render::Vec4{}) {
      const auto words = render::pack_fade(own.widths, own.ramp, opener.clip);
      std::copy_n(words.begin(), 3, opener.fade.begin());
    }
    if (rounded) {
      const float k = frame.s * placed.zoom;
      render::Instance::round_clip_corners(
          opener, {clip_radii[0] * k, clip_radii[1] * k, clip_radii[2] * k, clip_radii[3] * k});
    }
    PaintSteps::open_paint_scope(rt, at.i, opener);
    inner_clip = render::kNoClip;
    children_fade = {};
  } else if (at.cold.clip.children && at.cold.edge_fade) {
    // Faded edges without rounding: the children's records carry the fade themselves.
    const scroll_edge::Eased e = scroll_edge::eased(*at.cold.edge_fade, rt.scrolling_.scrolled(at.node));
    children_fade = soft_edges::faded_by(layers.fade, e.lengths, frame.s * placed.zoom, placed.device, e.shifts);
  }
  // What the children inherit.
  // A growth row that is still growing or shrinking keeps its content inside its shown height.
  const bool row_clipped = sc.row_clip[at.i] >= 0.0F;
  if (at.cold.clip.children || placed.grows || row_clipped) inner_clip = intersect(inner_clip, placed.device);
  sc.clip_radii[at.i] = children_round;
  inh.clip = paint::as_rect(inner_clip);
  // A layer clips what is drawn in it, and `clip` starts afresh inside; input keeps every clip.
  // Inside a turn `clip` lies in the turned layer's space, and input keeps the clips outside it.
  inh.input_clip = inh.turn == 0 && at.parent.turn == 0 ? paint::as_rect(intersect(paint::as_vec(at.parent.input_clip), inner_clip))
                                                         : at.parent.input_clip;
  inh.offset_x = at.parent.offset_x + placed.own_dx;
  inh.offset_y = at.parent.offset_y + placed.own_dy;
  rt.scrolling_.scroll_children(at.node, inh);
  inh.blur = at.parent.blur + at.vb.blur;
  inh.zoom = placed.zoom;
  inh.zoom_shift = placed.shift;
  inh.turn = placed.turn_index;
  inh.fade = {children_fade.widths[0], children_fade.widths[1], children_fade.widths[2], children_fade.widths[3]};
  inh.clip_second = paint::as_rect(children_fade.ramp);
  rt.arena_.inherited[at.i] = inh;
}

}  // namespace kivra::runtime
