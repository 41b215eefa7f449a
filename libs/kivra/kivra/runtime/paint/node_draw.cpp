// What a visible node of the paint walk draws: its box with its shadows, gradients and effect
// slot, its focus ring and its content.

#include <algorithm>
#include <cmath>

#include "kivra/el/focus.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/render/color_scene.hpp"
#include "kivra/runtime/paint/bands.hpp"
#include "kivra/runtime/paint/box_extras.hpp"
#include "kivra/runtime/paint/content.hpp"
#include "kivra/runtime/paint/paint.hpp"
#include "kivra/runtime/paint/paint_slots.hpp"
#include "kivra/runtime/paint/primitives.hpp"
#include "kivra/runtime/paint/shadow_paint.hpp"
#include "kivra/runtime/paint/walk.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/scroll/sticky_shift.hpp"
#include "kivra/runtime/paint/steps.hpp"

namespace kivra::runtime {

namespace {

constexpr float kInvisibleAlpha = 0.0005F;

render::Vec4 paint_linear(const color::Color& c) { return {c.r, c.g, c.b, c.a}; }

}  // namespace

// What a visible node draws: its box with its shadows, its focus ring and its content.
void PaintSteps::draw_node(RuntimeCore& rt, const paint::PaintFrame& frame, const paint::WalkNode& at,
                           const paint::NodeMotion& motion, const paint::NodeBox& placed,
                           const paint::NodeLayers& layers) {
  const el::focus::FocusSpec* focus = at.e.focus_part.get();
  const bool focused = rt.focus_.focused_path && at.node.path && *rt.focus_.focused_path == *at.node.path;
  PaintSteps::draw_node_box(rt, frame, at, motion, placed, layers, focus, focused);
  PaintSteps::draw_node_focus_ring(rt, frame, at, placed, layers, focus);
  PaintSteps::draw_node_content(rt, frame, at, motion, placed, layers, focused);
}

// The node's material region, its outer shadows (a stuck row's too), its fill with the hover,
// press and focus colours over it, its border, gradients and inner shadows.
void PaintSteps::draw_node_box(RuntimeCore& rt, const paint::PaintFrame& frame, const paint::WalkNode& at,
                               const paint::NodeMotion& motion, const paint::NodeBox& placed,
                               const paint::NodeLayers& layers, const el::focus::FocusSpec* focus, bool focused) {
  const paint::Scratch& sc = rt.paint_.paint_scratch;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  if (at.cold.material != 2 && rt.paint_.display.materials.size() < paint::kMaterialLimit &&
      motion.effective * at.cold.material_alpha > paint::kDrawsNothing) {
    const float half = std::min(placed.rect[2], placed.rect[3]) * 0.5F / frame.s;
    rt.paint_.display.materials.push_back(paint::MaterialRegion{paint::as_rect({placed.x0, placed.y0, placed.x1, placed.y1}), at.node.id,
                                                      std::min(std::fabs(at.vb.radii[0]), half), at.cold.material_alpha,
                                                      at.cold.material, at.vb.continuous_corners || at.vb.radii[0] < 0});
  }
  // Outer shadows, under the box.
  for (const el::Shadow& shadow : at.cold.shadows) {
    if (shadow.inset) continue;
    shadow_paint::ShadowCaster caster{placed.rect, layers.radii, frame.s * placed.zoom, frame.s, layers.own_opacity, layers.inner_clip, {}, rt.window_.srgb_output};
    caster.box_radii = layers.radii;
    caster.banded = true;
    shadow_paint::push_shadow(draws, shadow, paint_linear(shadow.color), caster);
  }
  // A stuck row's own shadows, growing in over its first 8 points of displacement.
  if (const el::Sticky* sticky = at.e.rare ? at.e.rare->sticky.get() : nullptr; sticky && sc.stuck_shift[at.i] != 0.0F) {
    const float intensity = sticky::shadow_intensity(sc.stuck_shift[at.i]);
    for (const el::Shadow& shadow : sticky->shadows) {
      color::Color colour = shadow.color;
      colour.a *= intensity;
      if (shadow.inset || !(colour.a > 0.0F)) continue;
      shadow_paint::ShadowCaster caster{placed.rect, layers.radii, frame.s * placed.zoom, frame.s, layers.own_opacity, layers.inner_clip, {}, rt.window_.srgb_output};
      caster.box_radii = layers.radii;
      caster.banded = true;
      shadow_paint::push_shadow(draws, shadow, paint_linear(colour), caster);
    }
  }
  // The hover and press colours (and the focus highlight) lie over the fill, each at its
  // progress, source over.
  const float hover = at.vb.hover.a > 0.0F ? rt.motion_.shown_amount(at.node.id, 73) : 0.0F;
  const float press = at.vb.press.a > 0.0F ? rt.motion_.shown_amount(at.node.id, 74) : 0.0F;
  render::Vec4 fill = blend::premul(paint_linear(layers.fill_colour), rt.window_.srgb_output, layers.own_opacity);
  if (hover > 0.0F) fill = paint::over(blend::premul(paint_linear(at.vb.hover), rt.window_.srgb_output, layers.own_opacity * hover), fill);
  if (press > 0.0F) fill = paint::over(blend::premul(paint_linear(at.vb.press), rt.window_.srgb_output, layers.own_opacity * press), fill);
  if (focused && focus && focus->highlight) {
    fill = paint::over(blend::premul(paint_linear(*focus->highlight), rt.window_.srgb_output, layers.own_opacity), fill);
  }
  const render::Vec4 border = blend::premul(paint_linear(layers.border_colour), rt.window_.srgb_output, layers.own_opacity);
  const bool bordered = at.vb.border_width > 0.0F && border[3] > kInvisibleAlpha;
  // A dashed border is its own record over the fill.
  const bool dashed = bordered && at.cold.dashed;
  if (fill[3] > kInvisibleAlpha || (bordered && !dashed)) {
    render::Instance box = paint_helpers::rect_inst(placed.rect, fill, layers.inner_clip, {}, 0.0F);
    box.radii = layers.radii;
    if (bordered && !dashed) {
      box.border = border;
      box.params[0] = at.vb.border_width * frame.s * placed.zoom;
    }
    // A border-only ring is drawn as four bands when its middle is large.
    if (box.params[0] > 0.0F && box.fill == render::Vec4{}) {
      bands::push_ring(draws, box);
    } else {
      draws.push_back(box);
    }
  }
  const box_extras::Box extras{placed.rect, layers.radii, frame.s * placed.zoom, frame.s, layers.inner_clip, {}};
  if (dashed) {
    draws.push_back(box_extras::dashed_border(extras, at.vb.border_width * frame.s * placed.zoom, border, border, at.cold.dash,
                                              at.cold.dash_gap));
  }
  if (at.cold.vertical_gradient) {
    const render::Vec4 top = blend::premul(paint_linear(at.cold.vertical_gradient->first), rt.window_.srgb_output, layers.own_opacity);
    const render::Vec4 bottom = blend::premul(paint_linear(at.cold.vertical_gradient->second), rt.window_.srgb_output, layers.own_opacity);
    if (top[3] > kInvisibleAlpha || bottom[3] > kInvisibleAlpha) {
      render::Instance gradient = paint_helpers::rect_inst(placed.rect, top, layers.inner_clip, {}, 0.0F);
      gradient.radii = layers.radii;
      gradient.border = bottom;
      gradient.params[1] = 4.0F;
      draws.push_back(gradient);
    }
  }
  if (at.cold.gradient && !at.cold.gradient->stops.empty()) {
    std::vector<render::Vec4>& stops = rt.paint_.paint_scratch.stops;
    stops.clear();
    bool seen = false;
    for (const color::Color& c : at.cold.gradient->stops) {
      stops.push_back(blend::premul(paint_linear(c), rt.window_.srgb_output, layers.own_opacity));
      seen = seen || stops.back()[3] > kInvisibleAlpha;
    }
    if (seen) box_extras::push_gradient(draws, extras, *at.cold.gradient, stops);
  }
  for (const el::Shadow& shadow : at.cold.shadows) {
    if (!shadow.inset) continue;
    const render::Vec4 colour = blend::premul(paint_linear(shadow.color), rt.window_.srgb_output, layers.own_opacity);
    if (colour[3] > kInvisibleAlpha) draws.push_back(box_extras::inset_shadow(extras, shadow, colour));
  }
  // The element's effect slot, after the box and before the ring; a slot carries no fade.
  if (at.e.rare && at.e.rare->effect) paint_slots::push_effect(draws, *at.e.rare->effect, 0, {placed.rect, layers.radii, layers.inner_clip, {}}, frame.s * placed.zoom, motion.effective);
}

// The focus ring: the window's own on the element that draws none, else the element's ring (or
// its outline) while the ring shows on it; a border-only box grown by width and offset.
void PaintSteps::draw_node_focus_ring(RuntimeCore& rt, const paint::PaintFrame& frame, const paint::WalkNode& at,
                                      const paint::NodeBox& placed, const paint::NodeLayers& layers,
                                      const el::focus::FocusSpec* focus) {
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  std::optional<el::focus::FocusRing> ringed;
  if (frame.default_ring && *frame.default_ring == at.i) {
    ringed = rt.focus_.default_rings[rt.window_.appearance == theme::Appearance::dark ? 1 : 0];
  } else if (rt.focus_.focus_visible && rt.focus_.focused_path && !(focus && focus->no_focus_ring) && rt.focus_ring_on(at.i)) {
    if (focus && focus->ring) {
      ringed = *focus->ring;
    } else if (at.cold.outline) {
      ringed = el::focus::FocusRing{at.cold.outline->color, at.cold.outline->width, at.cold.outline->offset};
      if (frame.tracks_move && rt.motion_.scene.store.has_live_track(at.node.id, paint::kOutlineProperty)) {
        ringed->color = rt.motion_.scene.value<color::Color>(at.node.id, paint::kOutlineProperty).value_or(ringed->color);
      }
    }
  }
  if (ringed) {
    const el::focus::FocusRing& ring = *ringed;
    const render::Vec4 colour = blend::premul(paint_linear(ring.color), rt.window_.srgb_output, layers.own_opacity);
    if (ring.width > 0.0F && colour[3] > kInvisibleAlpha) {
      const float grow = placed.zoom * (ring.width + ring.offset) * frame.s;
      render::Instance box = paint_helpers::rect_inst(
          {placed.rect[0] - grow, placed.rect[1] - grow, placed.rect[2] + 2.0F * grow, placed.rect[3] + 2.0F * grow}, {}, layers.inner_clip, {}, 0.0F);
      for (std::size_t c = 0; c < 4; ++c) box.radii[c] = layers.radii[c] != 0.0F ? layers.radii[c] + std::copysign(grow, layers.radii[c]) : 0.0F;
      box.border = colour;
      box.params[0] = placed.zoom * ring.width * frame.s;
      draws.push_back(box);
    }
  }
}

// The node's content, with the focused input's caret.
void PaintSteps::draw_node_content(RuntimeCore& rt, const paint::PaintFrame& frame, const paint::WalkNode& at,
                                   const paint::NodeMotion& motion, const paint::NodeBox& placed,
                                   const paint::NodeLayers& layers, bool focused) {
  content::ContentArgs args;
  args.drawn = placed.device;
  args.layout = {at.node.box.x0 * frame.s, at.node.box.y0 * frame.s, at.node.box.x1 * frame.s, at.node.box.y1 * frame.s};
  args.layout_width = at.node.box.width();
  args.layout_height = at.node.box.height();
  args.radii = layers.radii;
  args.zoom = placed.zoom;
  args.opacity = layers.own_opacity;
  args.clip = layers.inner_clip;
  args.fade = layers.fade.widths;
  args.loop_angle = motion.loop.angle;
  // The focused input's caret is drawn with its text and, unless it is secure, told to the
  // input method; the first report of a frame stands.
  render::Vec4 ime{};
  if (focused && at.e.input_record && PaintSteps::input_caret_of(rt, at.i, args, args.caret.emplace(), ime)) {
    if (!rt.paint_.display.caret && !(at.e.input && at.e.input->secure) && !(at.e.text_part && at.e.text_part->concealed)) {
      rt.paint_.display.caret = types::Rect{ime[0], ime[1], ime[0] + ime[2], ime[1] + ime[3]};
    }
  } else {
    args.caret.reset();
  }
  PaintSteps::paint_content(rt, at.i, args);
}

}  // namespace kivra::runtime
