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
#include "kivra/runtime/steps/paint.hpp"

namespace kivra::runtime {

namespace {

constexpr float kInvisibleAlpha = 0.0005F;

render::Vec4 paint_linear(const color::Color& c) { return {c.r, c.g, c.b, c.a}; }

}  // namespace

// What a visible node draws: its box with its shadows, its focus ring and its content.
void PaintSteps::draw_node(RuntimeCore& rt, const RuntimeCore::PaintPass& pass, RuntimeCore::NodePaint& np) {
  np.focus = np.e.focus_part.get();
  np.focused = rt.focus_.focused_path && np.node.path && *rt.focus_.focused_path == *np.node.path;
  PaintSteps::draw_node_box(rt, pass, np);
  PaintSteps::draw_node_focus_ring(rt, pass, np);
  PaintSteps::draw_node_content(rt, pass, np);
}

// The node's material region, its outer shadows (a stuck row's too), its fill with the hover,
// press and focus colours over it, its border, gradients and inner shadows.
void PaintSteps::draw_node_box(RuntimeCore& rt, const RuntimeCore::PaintPass& pass, const RuntimeCore::NodePaint& np) {
  const std::uint32_t i = np.i;
  const types::Node& node = np.node;
  const el::El& e = np.e;
  const el::VisualBlock& vb = np.vb;
  const el::visual::VisualCold& cold = np.cold;
  const float s = pass.s;
  const float effective = np.effective;
  const float zoom = np.zoom;
  const float x0 = np.x0;
  const float y0 = np.y0;
  const float x1 = np.x1;
  const float y1 = np.y1;
  const render::Vec4& rect = np.rect;
  const float own_opacity = np.own_opacity;
  const render::Vec4& inner_clip = np.inner_clip;
  const color::Color& fill_colour = np.fill_colour;
  const color::Color& border_colour = np.border_colour;
  const render::Vec4& radii = np.radii;
  const el::focus::FocusSpec* focus = np.focus;
  const bool focused = np.focused;
  const paint::Scratch& sc = rt.paint_.paint_scratch;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  if (cold.material != 2 && rt.paint_.display.materials.size() < paint::kMaterialLimit &&
      effective * cold.material_alpha > paint::kDrawsNothing) {
    const float half = std::min(rect[2], rect[3]) * 0.5F / s;
    rt.paint_.display.materials.push_back(paint::MaterialRegion{paint::as_rect({x0, y0, x1, y1}), node.id,
                                                      std::min(std::fabs(vb.radii[0]), half), cold.material_alpha,
                                                      cold.material, vb.continuous_corners || vb.radii[0] < 0});
  }
  // Outer shadows, under the box.
  for (const el::Shadow& shadow : cold.shadows) {
    if (shadow.inset) continue;
    shadow_paint::ShadowCaster caster{rect, radii, s * zoom, s, own_opacity, inner_clip, {}, rt.window_.srgb_output};
    caster.box_radii = radii;
    caster.banded = true;
    shadow_paint::push_shadow(draws, shadow, paint_linear(shadow.color), caster);
  }
  // A stuck row's own shadows, growing in over its first 8 points of displacement.
  if (const el::Sticky* sticky = e.rare ? e.rare->sticky.get() : nullptr; sticky && sc.stuck_shift[i] != 0.0F) {
    const float intensity = sticky::shadow_intensity(sc.stuck_shift[i]);
    for (const el::Shadow& shadow : sticky->shadows) {
      color::Color colour = shadow.color;
      colour.a *= intensity;
      if (shadow.inset || !(colour.a > 0.0F)) continue;
      shadow_paint::ShadowCaster caster{rect, radii, s * zoom, s, own_opacity, inner_clip, {}, rt.window_.srgb_output};
      caster.box_radii = radii;
      caster.banded = true;
      shadow_paint::push_shadow(draws, shadow, paint_linear(colour), caster);
    }
  }
  // The hover and press colours (and the focus highlight) lie over the fill, each at its
  // progress, source over.
  const bool hovered = vb.hover.a > 0.0F && std::ranges::any_of(rt.hover_.hovered_paths, [&](const std::string& p) {
                         return node.path && p == *node.path;
                       });
  const bool pressed = vb.press.a > 0.0F && rt.pointer_.pressed_path && node.path && *rt.pointer_.pressed_path == *node.path;
  render::Vec4 fill = blend::premul(paint_linear(fill_colour), rt.window_.srgb_output, own_opacity);
  if (hovered) fill = paint::over(blend::premul(paint_linear(vb.hover), rt.window_.srgb_output, own_opacity), fill);
  if (pressed) fill = paint::over(blend::premul(paint_linear(vb.press), rt.window_.srgb_output, own_opacity), fill);
  if (focused && focus && focus->highlight) {
    fill = paint::over(blend::premul(paint_linear(*focus->highlight), rt.window_.srgb_output, own_opacity), fill);
  }
  const render::Vec4 border = blend::premul(paint_linear(border_colour), rt.window_.srgb_output, own_opacity);
  const bool bordered = vb.border_width > 0.0F && border[3] > kInvisibleAlpha;
  // A dashed border is its own record over the fill.
  const bool dashed = bordered && cold.dashed;
  if (fill[3] > kInvisibleAlpha || (bordered && !dashed)) {
    render::Instance box = paint_helpers::rect_inst(rect, fill, inner_clip, {}, 0.0F);
    box.radii = radii;
    if (bordered && !dashed) {
      box.border = border;
      box.params[0] = vb.border_width * s * zoom;
    }
    // A border-only ring is drawn as four bands when its middle is large.
    if (box.params[0] > 0.0F && box.fill == render::Vec4{}) {
      bands::push_ring(draws, box);
    } else {
      draws.push_back(box);
    }
  }
  const box_extras::Box extras{rect, radii, s * zoom, s, inner_clip, {}};
  if (dashed) {
    draws.push_back(box_extras::dashed_border(extras, vb.border_width * s * zoom, border, border, cold.dash,
                                              cold.dash_gap));
  }
  if (cold.vertical_gradient) {
    const render::Vec4 top = blend::premul(paint_linear(cold.vertical_gradient->first), rt.window_.srgb_output, own_opacity);
    const render::Vec4 bottom = blend::premul(paint_linear(cold.vertical_gradient->second), rt.window_.srgb_output, own_opacity);
    if (top[3] > kInvisibleAlpha || bottom[3] > kInvisibleAlpha) {
      render::Instance gradient = paint_helpers::rect_inst(rect, top, inner_clip, {}, 0.0F);
      gradient.radii = radii;
      gradient.border = bottom;
      gradient.params[1] = 4.0F;
      draws.push_back(gradient);
    }
  }
  if (cold.gradient && !cold.gradient->stops.empty()) {
    std::vector<render::Vec4>& stops = rt.paint_.paint_scratch.stops;
    stops.clear();
    bool seen = false;
    for (const color::Color& c : cold.gradient->stops) {
      stops.push_back(blend::premul(paint_linear(c), rt.window_.srgb_output, own_opacity));
      seen = seen || stops.back()[3] > kInvisibleAlpha;
    }
    if (seen) box_extras::push_gradient(draws, extras, *cold.gradient, stops);
  }
  for (const el::Shadow& shadow : cold.shadows) {
    if (!shadow.inset) continue;
    const render::Vec4 colour = blend::premul(paint_linear(shadow.color), rt.window_.srgb_output, own_opacity);
    if (colour[3] > kInvisibleAlpha) draws.push_back(box_extras::inset_shadow(extras, shadow, colour));
  }
  // The element's effect slot, after the box and before the ring; a slot carries no fade.
  if (e.rare && e.rare->effect) paint_slots::push_effect(draws, *e.rare->effect, 0, {rect, radii, inner_clip, {}}, s * zoom, effective);
}

// The focus ring: the window's own on the element that draws none, else the element's ring (or
// its outline) while the ring shows on it; a border-only box grown by width and offset.
void PaintSteps::draw_node_focus_ring(RuntimeCore& rt, const RuntimeCore::PaintPass& pass, const RuntimeCore::NodePaint& np) {
  const std::uint32_t i = np.i;
  const types::Node& node = np.node;
  const el::visual::VisualCold& cold = np.cold;
  const float s = pass.s;
  const std::optional<std::uint32_t>& default_ring = pass.default_ring;
  const bool tracks_move = pass.tracks_move;
  const float zoom = np.zoom;
  const render::Vec4& rect = np.rect;
  const float own_opacity = np.own_opacity;
  const render::Vec4& inner_clip = np.inner_clip;
  const render::Vec4& radii = np.radii;
  const el::focus::FocusSpec* focus = np.focus;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  std::optional<el::focus::FocusRing> ringed;
  if (default_ring && *default_ring == i) {
    ringed = rt.focus_.default_rings[rt.window_.appearance == theme::Appearance::dark ? 1 : 0];
  } else if (rt.focus_.focus_visible && rt.focus_.focused_path && !(focus && focus->no_focus_ring) && rt.focus_ring_on(i)) {
    if (focus && focus->ring) {
      ringed = *focus->ring;
    } else if (cold.outline) {
      ringed = el::focus::FocusRing{cold.outline->color, cold.outline->width, cold.outline->offset};
      if (tracks_move && rt.motion_.scene.store.has_live_track(node.id, paint::kOutlineProperty)) {
        ringed->color = rt.motion_.scene.value<color::Color>(node.id, paint::kOutlineProperty).value_or(ringed->color);
      }
    }
  }
  if (ringed) {
    const el::focus::FocusRing& ring = *ringed;
    const render::Vec4 colour = blend::premul(paint_linear(ring.color), rt.window_.srgb_output, own_opacity);
    if (ring.width > 0.0F && colour[3] > kInvisibleAlpha) {
      const float grow = zoom * (ring.width + ring.offset) * s;
      render::Instance box = paint_helpers::rect_inst(
          {rect[0] - grow, rect[1] - grow, rect[2] + 2.0F * grow, rect[3] + 2.0F * grow}, {}, inner_clip, {}, 0.0F);
      for (std::size_t c = 0; c < 4; ++c) box.radii[c] = radii[c] != 0.0F ? radii[c] + std::copysign(grow, radii[c]) : 0.0F;
      box.border = colour;
      box.params[0] = zoom * ring.width * s;
      draws.push_back(box);
    }
  }
}

// The node's content, with the focused input's caret.
void PaintSteps::draw_node_content(RuntimeCore& rt, const RuntimeCore::PaintPass& pass, const RuntimeCore::NodePaint& np) {
  const std::uint32_t i = np.i;
  const types::Node& node = np.node;
  const el::El& e = np.e;
  const float s = pass.s;
  const bool focused = np.focused;
  const float zoom = np.zoom;
  const render::Vec4& device = np.device;
  const render::Vec4& radii = np.radii;
  const float own_opacity = np.own_opacity;
  const render::Vec4& inner_clip = np.inner_clip;
  const soft_edges::Fade& fade = np.fade;
  const RuntimeCore::LoopLook& loop = np.loop;
  content::ContentArgs args;
  args.drawn = device;
  args.layout = {node.box.x0 * s, node.box.y0 * s, node.box.x1 * s, node.box.y1 * s};
  args.layout_width = node.box.width();
  args.layout_height = node.box.height();
  args.radii = radii;
  args.zoom = zoom;
  args.opacity = own_opacity;
  args.clip = inner_clip;
  args.fade = fade.widths;
  args.loop_angle = loop.angle;
  // The focused input's caret is drawn with its text and, unless it is secure, told to the
  // input method; the first report of a frame stands.
  render::Vec4 ime{};
  if (focused && e.input_record && PaintSteps::input_caret_of(rt, i, args, args.caret.emplace(), ime)) {
    if (!rt.paint_.display.caret && !(e.input && e.input->secure) && !(e.text_part && e.text_part->concealed)) {
      rt.paint_.display.caret = types::Rect{ime[0], ime[1], ime[0] + ime[2], ime[1] + ime[3]};
    }
  } else {
    args.caret.reset();
  }
  PaintSteps::paint_content(rt, i, args);
}

}  // namespace kivra::runtime
