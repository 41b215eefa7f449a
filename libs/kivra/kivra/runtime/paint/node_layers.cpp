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
#include "kivra/runtime/steps/paint.hpp"
#include "kivra/runtime/steps/scroll.hpp"
#include "kivra/video/video.hpp"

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
  const el::El* holder = PaintSteps::painted_element(r, *container);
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
void PaintSteps::open_node_layers(RuntimeCore& rt, RuntimeCore::PaintPass& pass, RuntimeCore::NodePaint& np) {
  const std::uint32_t i = np.i;
  const types::Node& node = np.node;
  const el::VisualBlock& vb = np.vb;
  const el::visual::VisualCold& cold = np.cold;
  const types::Inh& parent = np.parent;
  types::Inh& inh = np.inh;
  const float s = pass.s;
  const std::uint32_t committed = pass.committed;
  const bool any_hover_group = pass.any_hover_group;
  const std::uint64_t environment = pass.environment;
  const bool tracks_move = pass.tracks_move;
  std::optional<cache_layer::OpenCachedLayer>& open_cache = pass.open_cache;
  std::uint32_t& elided_begin = pass.elided_begin;
  std::uint32_t& elided_end = pass.elided_end;
  const bool elided = np.elided;
  const float shown_blur = np.shown_blur;
  const float own_alpha = np.own_alpha;
  const float effective = np.effective;
  const float zoom = np.zoom;
  const render::Vec4& device = np.device;
  const render::Vec4& laid = np.laid;
  const render::Vec4& rect = np.rect;
  const bool rotated = np.rotated;
  const render::Vec4& clip = np.clip;
  const bool culled_in = np.culled_in;
  bool& visible = np.visible;
  paint::Scratch& sc = rt.paint_.paint_scratch;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  // Layers: a translucent node with children is composited once, so overlapping children do
  // not show through each other; a rounded clip of the children clips in its own layer.
  const bool has_children = sc.subtree_ends[i] > i + 1;
  float own_opacity = effective;
  render::Vec4 inner_clip = clip;
  // The fade that reaches this node from a soft-edged ancestor: a layer the node opens carries
  // it, else every record the node draws does.
  soft_edges::Fade fade{render::Vec4{parent.fade[0], parent.fade[1], parent.fade[2], parent.fade[3]},
                        paint::as_vec(parent.clip_second)};
  // A stuck row in a container with an edge fade on its pinned side fades there as the nodes
  // between it and the container fade their content, not by the container's own fade, which
  // ramps over the content scrolling under it.
  if (sc.stuck_shift[i] != 0.0F) stuck_row_fade(rt, i, fade);
  const bool fading = fade.widths != render::Vec4{} && soft_edges::in_fade(laid, clip, fade.widths, fade.ramp);
  // What the node draws under its content: two overlapping things (or one with children over
  // it) fade as one inside a layer, so that they do not show through each other.
  // The fill and border colours the commit animates show as they stand this frame.
  color::Color fill_colour = vb.fill;
  color::Color border_colour = vb.border_color;
  if (tracks_move) {
    if (rt.motion_.scene.store.has_live_track(node.id, paint::kFillProperty)) fill_colour = rt.motion_.scene.value<color::Color>(node.id, paint::kFillProperty).value_or(vb.fill);
    if (rt.motion_.scene.store.has_live_track(node.id, paint::kBorderProperty)) {
      border_colour = rt.motion_.scene.value<color::Color>(node.id, paint::kBorderProperty).value_or(vb.border_color);
    }
  }
  const bool draws_box = fill_colour.a > 0.0F || (vb.border_width > 0.0F && border_colour.a > 0.0F);
  const bool box_or_video = draws_box || cold.video_surface;
  const int things = (box_or_video ? 1 : 0) + (cold.outline ? 1 : 0) + (cold.vertical_gradient ? 1 : 0) +
                     (cold.gradient ? 1 : 0) + (cold.shadows.empty() ? 0 : 1);
  // The subtree of a rotated node is painted unturned into a layer the renderer turns.
  if (rotated) {
    turn::open_turned_layer(draws, sc.scopes, i, rect, vb.rotation, {rect[0] + rect[2] * 0.5F, rect[1] + rect[3] * 0.5F},
                            inner_clip, cold.clip.children ? device : render::kNoClip);
    fade = {};
  }
  // A backdrop blur is a slot the renderer fills from what lies under the node's box.
  if (visible && cold.backdrop_blur > 0.0F && cold.material == 2 && effective > paint::kDrawsNothing) {
    const paint_slots::BackdropBox box{rect, {vb.radii[0] * s * zoom, vb.radii[1] * s * zoom,
                                              vb.radii[2] * s * zoom, vb.radii[3] * s * zoom},
                                       vb.continuous_corners};
    paint_slots::push_backdrop_blur(draws, box, {inner_clip, fade.widths, fade.ramp}, std::nullopt, cold.backdrop_blur,
                                    s * zoom, 1.0F);
  }
  // A cached root paints its subtree into a layer the renderer keeps; the layer carries the
  // root's opacity like any isolation layer.
  bool cached = false;
  if (vb.cached_root && !open_cache && !elided && i < committed) {
    float reach = 0.0F;
    for (const el::Shadow& shadow : cold.shadows) {
      if (!shadow.inset) {
        reach = std::max(reach, s * zoom *
                                    (3.0F * shadow.blur + shadow.spread + std::fabs(shadow.x) + std::fabs(shadow.y)));
      }
    }
    const render::Vec4 bounds{device[0] - reach, device[1] - reach, device[2] + reach, device[3] + reach};
    cached = culled_in && bounds[2] - bounds[0] <= cache_layer::kLargestLayer &&
             bounds[3] - bounds[1] <= cache_layer::kLargestLayer;
    if (cached) {
      const float raster = s * zoom;
      PaintSteps::settle_cached_root(rt, node.id, raster, sc.cache_dirty[i] != 0);
      cache_layer::Hasher key;
      key.word(sc.cache_state[i]);
      key.word(environment);
      // Hover progress joins the key once the scene animates it; until then hover is in the
      // state hash.
      key.bits(0.0F);
      cache_layer::OpenCachedLayer layer;
      layer.node = i;
      layer.id = node.id;
      layer.begin = draws.size();
      layer.origin = {bounds[0], bounds[1]};
      layer.size = {bounds[2] - bounds[0], bounds[3] - bounds[1]};
      layer.glyphs_at_open = sc.glyph_count;
      layer.videos_at_open = sc.video_signature;
      cache_layer::ReuseInputs reuse{raster, s, rt.clock_.now, rt.arena_.commit_count, key.h, sc.cache_uncacheable[i] != 0, 0, false};
      if (cache_layer::reuse(sc.caches, reuse, layer)) rt.paint_.cache_settling = true;
      PaintSteps::open_paint_scope(rt, i, faded_opener(fade, render::Instance::begin_layer(
                                                 {bounds[0], bounds[1], layer.size[0], layer.size[1]}, inner_clip,
                                                 render::LayerStyle{effective, 0.0F, 0.0F, false})));
      if (layer.elided) {
        elided_begin = i;
        elided_end = sc.subtree_ends[i];
        visible = false;
      }
      open_cache = layer;
      own_opacity = 1.0F;
      inner_clip = render::kNoClip;
      fade = {};
    }
  }
  if (cached || elided) {
  } else if (shown_blur > 0.0F && visible) {
    // A blurred node is drawn with its subtree into a layer that the renderer blurs.
    const render::LayerStyle blurred{effective, shown_blur * s * zoom, 0.0F, false};
    PaintSteps::open_paint_scope(rt, i, faded_opener(fade, render::Instance::begin_layer(rect, inner_clip, blurred)));
    own_opacity = 1.0F;
    inner_clip = render::kNoClip;
    fade = {};
  } else if ((own_alpha < 1.0F && (has_children || (cold.shape && cold.shape->overlaps()))) ||
             (any_hover_group && i < committed && (sc.translucent_child[i] != 0 ||
                                  (node.parented() && node.parent < i && sc.translucent_child[node.parent] != 0)))) {
    PaintSteps::open_paint_scope(rt, i, faded_opener(fade, render::Instance::begin_layer(rect, inner_clip,
                                                                         render::LayerStyle{effective, 0.0F, 0.0F, false})));
    own_opacity = 1.0F;
    inner_clip = render::kNoClip;
    fade = {};
  } else if (fading && visible && (things >= 2 || (things >= 1 && has_children))) {
    PaintSteps::open_paint_scope(rt, i, faded_opener(fade, render::Instance::begin_layer(rect, inner_clip, render::LayerStyle{})));
    inner_clip = render::kNoClip;
    fade = {};
  }
  inh.opacity = own_opacity;
  const render::Vec4 radii{vb.radii[0] * s * zoom, vb.radii[1] * s * zoom, vb.radii[2] * s * zoom,
                           vb.radii[3] * s * zoom};
  const std::size_t own_first = draws.size();
  const std::uint32_t pulls_before = sc.video_pulls;
  np.has_children = has_children;
  np.own_opacity = own_opacity;
  np.inner_clip = inner_clip;
  np.fade = fade;
  np.fill_colour = fill_colour;
  np.border_colour = border_colour;
  np.radii = radii;
  np.own_first = own_first;
  np.pulls_before = pulls_before;
}

// After the node drew: a culled media element's signature, the fade that reached it and the
// rounded clip on its records.
void PaintSteps::finish_node_records(RuntimeCore& rt, const RuntimeCore::NodePaint& np) {
  const el::visual::VisualCold& cold = np.cold;
  const soft_edges::Fade& fade = np.fade;
  const render::Vec4& clip = np.clip;
  const render::Vec4& round = np.round;
  paint::Scratch& sc = rt.paint_.paint_scratch;
  const std::uint32_t pulls_before = np.pulls_before;
  const std::size_t own_first = np.own_first;
  const bool rounding = np.rounding;
  const std::size_t node_first = np.node_first;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  // A media element culled away pulls no frame, but a change of its player still moves the
  // signature, as a drawn one's does.
  if (cold.video_surface && sc.video_pulls == pulls_before) {
    sc.video_signature = video::fold_unpulled(sc.video_signature, *cold.video_surface);
  }

  // The records the node drew carry the fade that reached it.
  if (fade.widths != render::Vec4{}) {
    for (std::size_t d = own_first; d < draws.size(); ++d) {
      const auto words = render::pack_fade(fade.widths, fade.ramp, draws[d].clip);
      std::copy_n(words.begin(), 3, draws[d].fade.begin());
    }
  }

  if (rounding) {
    for (std::size_t d = node_first; d < draws.size(); ++d) {
      if (draws[d].clip == clip && draws[d].fade[3] == 0) render::Instance::round_clip_corners(draws[d], round);
    }
  }
}

// How the node clips its children, in a layer of its own or on their records, and what they
// inherit from it.
void PaintSteps::clip_node_children(RuntimeCore& rt, const RuntimeCore::PaintPass& pass, RuntimeCore::NodePaint& np) {
  const std::uint32_t i = np.i;
  const types::Node& node = np.node;
  const el::VisualBlock& vb = np.vb;
  const el::visual::VisualCold& cold = np.cold;
  const types::Inh& parent = np.parent;
  types::Inh& inh = np.inh;
  const float s = pass.s;
  const std::uint32_t elided_end = pass.elided_end;
  const float zoom = np.zoom;
  const std::array<float, 2>& shift = np.shift;
  const float own_dx = np.own_dx;
  const float own_dy = np.own_dy;
  const bool grows = np.grows;
  const render::Vec4& device = np.device;
  const render::Vec4& rect = np.rect;
  const std::uint32_t turn_index = np.turn_index;
  const render::Vec4& clip = np.clip;
  const render::Vec4& round = np.round;
  const bool has_children = np.has_children;
  render::Vec4& inner_clip = np.inner_clip;
  const soft_edges::Fade& fade = np.fade;
  paint::Scratch& sc = rt.paint_.paint_scratch;
  // A node that clips its children with a soft edge, or with rounded corners and faded edges,
  // does so in a layer of its box opened after its own records, so that its shadows and border
  // stay whole: the layer's clip carries the rounding and the fades act inside it. Rounded
  // corners alone are carried by the children's instances; only a rounded clip that crosses
  // the enclosing clip, or lies inside another rounded one, puts that enclosing clip in a
  // plain layer first.
  const std::array<float, 4> clip_radii =
      cold.clip.radii ? *cold.clip.radii : std::array<float, 4>{vb.radii[0], vb.radii[1], vb.radii[2], vb.radii[3]};
  const bool rounded = std::ranges::any_of(clip_radii, [](float r) { return r != 0.0F; });
  const bool soft = cold.soft_clip > 0.0F;
  const bool clip_layer =
      cold.clip.children && has_children && (soft || (rounded && cold.edge_fade)) && i >= elided_end;
  const bool carried = cold.clip.children && has_children && rounded && !clip_layer && i >= elided_end;
  // Inside a layer this node opened, the ancestor's rounded clip is already the layer's.
  const render::Vec4 enclosing = inner_clip == clip ? round : render::Vec4{};
  render::Vec4 children_round = clip_layer ? render::Vec4{} : enclosing;
  soft_edges::Fade children_fade = fade;
  if (carried) {
    const bool inside = device[0] >= inner_clip[0] && device[1] >= inner_clip[1] && device[2] <= inner_clip[2] &&
                        device[3] <= inner_clip[3];
    if (!inside || enclosing != render::Vec4{}) {
      render::Instance outer =
          faded_opener(fade, render::Instance::begin_layer(rect, inner_clip, render::LayerStyle{}));
      if (enclosing != render::Vec4{}) render::Instance::round_clip_corners(outer, enclosing);
      PaintSteps::open_paint_scope(rt, i, outer);
      inner_clip = render::kNoClip;
      children_fade = {};
    }
    const float k = s * zoom;
    children_round = {clip_radii[0] * k, clip_radii[1] * k, clip_radii[2] * k, clip_radii[3] * k};
  }
  if (clip_layer) {
    // The layer's clip is the node's box: its rounded corners are those of the box.
    render::Instance opener =
        faded_opener(fade, render::Instance::begin_layer(rect, intersect(inner_clip, device), render::LayerStyle{}));
    soft_edges::Fade own;
    if (soft) own = soft_edges::faded_by({}, {cold.soft_clip, cold.soft_clip, cold.soft_clip, cold.soft_clip}, s * zoom, device);
    if (cold.edge_fade) {
      const scroll_edge::Eased e = scroll_edge::eased(*cold.edge_fade, rt.scrolling_.scrolled(node));
      own = soft_edges::faded_by(own, e.lengths, s * zoom, device, e.shifts);
    }
    if (own.widths != render::Vec4{}) {
      const auto words = render::pack_fade(own.widths, own.ramp, opener.clip);
      std::copy_n(words.begin(), 3, opener.fade.begin());
    }
    if (rounded) {
      const float k = s * zoom;
      render::Instance::round_clip_corners(
          opener, {clip_radii[0] * k, clip_radii[1] * k, clip_radii[2] * k, clip_radii[3] * k});
    }
    PaintSteps::open_paint_scope(rt, i, opener);
    inner_clip = render::kNoClip;
    children_fade = {};
  } else if (cold.clip.children && cold.edge_fade) {
    // Faded edges without rounding: the children's records carry the fade themselves.
    const scroll_edge::Eased e = scroll_edge::eased(*cold.edge_fade, rt.scrolling_.scrolled(node));
    children_fade = soft_edges::faded_by(fade, e.lengths, s * zoom, device, e.shifts);
  }
  // What the children inherit.
  // A growth row that is still growing or shrinking keeps its content inside its shown height.
  const bool row_clipped = sc.row_clip[i] >= 0.0F;
  if (cold.clip.children || grows || row_clipped) inner_clip = intersect(inner_clip, device);
  sc.clip_radii[i] = children_round;
  inh.clip = paint::as_rect(inner_clip);
  inh.offset_x = parent.offset_x + own_dx;
  inh.offset_y = parent.offset_y + own_dy;
  rt.scrolling_.scroll_children(node, inh);
  inh.blur = parent.blur + vb.blur;
  inh.zoom = zoom;
  inh.zoom_shift = shift;
  inh.turn = turn_index;
  inh.fade = {children_fade.widths[0], children_fade.widths[1], children_fade.widths[2], children_fade.widths[3]};
  inh.clip_second = paint::as_rect(children_fade.ramp);
  rt.arena_.inherited[i] = inh;
}

}  // namespace kivra::runtime
