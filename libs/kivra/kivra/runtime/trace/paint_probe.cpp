#include "kivra/runtime/trace/paint_probe.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "kivra/el/visual.hpp"
#include "kivra/render/color_scene.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/steps/paint.hpp"
#include "kivra_motion/scene_props.hpp"

namespace kivra::runtime::paint_probe {

namespace {

using kivra_motion::props::PropId;

constexpr float kNone = 1e-6F;

Rgb rgb(const color::Color& c) { return {c.r, c.g, c.b}; }

// The animated value of a colour property while its track runs, else the style's.
color::Color shown(const RuntimeCore& r, types::NodeId id, std::uint16_t prop, const color::Color& style) {
  if (!r.motion().scene.store.has_live_track(id, PropId{prop})) return style;
  return r.motion().scene.value<color::Color>(id, PropId{prop}).value_or(style);
}

float amount(const RuntimeCore& r, types::NodeId id, std::uint16_t prop) {
  return std::clamp(r.motion().scene.store.current<float>(id, PropId{prop}).value_or(0.0F), 0.0F, 1.0F);
}


}  // namespace

std::pair<Rgb, float> over(const Rgb& top, float a_top, const Rgb& under, float a_under) {
  const float a = a_top + a_under * (1.0F - a_top);
  if (a <= kNone) return {Rgb{}, 0.0F};
  Rgb out;
  for (int k = 0; k < 3; ++k) out[k] = (top[k] * a_top + under[k] * a_under * (1.0F - a_top)) / a;
  return {out, a};
}

Probe paint_probe(const RuntimeCore& r) {
  Probe probe;
  const auto committed = std::min(r.arena().nodes.size(), r.commit().retained_tree.nodes.size());
  std::vector<std::uint16_t> inherited_flags(r.arena().nodes.size(), 0);
  std::vector<std::uint16_t> inherited_allow(r.arena().nodes.size(), 0);
  // Each node's place in paint's walk (arena order when the walk is empty).
  std::vector<std::uint32_t> order;
  if (!r.paint().node_order.empty()) {
    order.assign(r.arena().nodes.size(), 0);
    for (std::uint32_t k = 0; k < r.paint().node_order.size(); ++k) {
      if (r.paint().node_order[k] < order.size()) order[r.paint().node_order[k]] = k;
    }
  }
  for (std::uint32_t i = 0; i < committed; ++i) {
    const types::Node& node = r.arena().nodes[i];
    const el::El& e = r.commit().retained_tree.nodes[i].element();
    const el::VisualBlock& vb = e.visual;
    const el::visual::VisualCold& cold = vb.cold ? *vb.cold : el::visual::default_cold();
    // Style flags: the node's flag bytes, OR-ed down from its ancestors.
    std::uint16_t own = static_cast<std::uint16_t>((vb.hit_area ? 1U : 0U) | (vb.continuous_corners ? 2U : 0U) |
                                                   (vb.hover_group ? 4U : 0U) | (vb.hover_source ? 8U : 0U) |
                                                   (vb.cached_root ? 16U : 0U) | (vb.out_of_flow ? 32U : 0U) |
                                                   (vb.always_layer ? 64U : 0U) | (vb.snap_exempt ? 128U : 0U));
    auto allow = static_cast<std::uint16_t>(e.motion_bits);
    if (node.parented() && node.parent < i) {
      own |= inherited_flags[node.parent];
      allow |= inherited_allow[node.parent];
    }
    inherited_flags[i] = own;
    inherited_allow[i] = allow;
    const auto presented = r.motion().scene.presented(node.id);
    if (!presented) continue;
    Key key{node.path ? *node.path : std::string(), PaintSteps::is_exiting(r, i)};
    if (probe.contains(key)) continue;

    Paint p;
    p.node = r.tooling().node_numbers && i < r.tooling().node_numbers->size() ? (*r.tooling().node_numbers)[i] : i;
    p.radius = presented->radius[0];
    p.blur = presented->blur;
    const float opacity = presented->opacity;
    // 1 and 2: the hover overlay, and the press overlay over it.
    Rgb overlay{};
    float overlay_alpha = 0.0F;
    p.hover = amount(r, node.id, 73);
    p.press = amount(r, node.id, 74);
    p.fill_pair = {p.hover, p.press};
    if (vb.hover.a > 0.0F || r.motion().scene.store.has_live_track(node.id, PropId{67})) {
      const color::Color c = shown(r, node.id, 67, vb.hover);
      overlay_alpha = p.hover * c.a;
      if (overlay_alpha > kNone) overlay = rgb(c);
      else overlay_alpha = 0.0F;
    }
    if (vb.press.a > 0.0F || r.motion().scene.store.has_live_track(node.id, PropId{68})) {
      const color::Color c = shown(r, node.id, 68, vb.press);
      const float a = p.press * c.a;
      if (a > kNone) std::tie(overlay, overlay_alpha) = over(rgb(c), a, overlay, overlay_alpha);
    }
    // 3. The painted fill.
    const color::Color fill = shown(r, node.id, 64, vb.fill);
    if (vb.fill.a > 0.0F) p.style_color = std::array<float, 4>{vb.fill.r, vb.fill.g, vb.fill.b, vb.fill.a};
    const auto [painted, painted_alpha] = over(overlay, overlay_alpha, rgb(fill), fill.a);
    p.fill = painted;
    p.fill_alpha = painted_alpha * opacity;
    // 4. Border, 5. text.
    p.border_width = vb.border_width;
    if (vb.border_width > 0.0F) {
      const color::Color c = shown(r, node.id, 65, vb.border_color);
      p.border = rgb(c);
      p.border_alpha = c.a * opacity;
    }
    const color::Color text_style = e.text_part && e.text_part->color ? *e.text_part->color : color::Color{0, 0, 0, 1};
    const color::Color text = shown(r, node.id, 66, text_style);
    p.text = rgb(text);
    // A node without text paints no text colour, unless a colour track animates one.
    const bool texted = e.text_part || r.motion().scene.store.has_live_track(node.id, PropId{66});
    p.text_alpha = texted ? text.a * opacity : 0.0F;
    // 6. The first shadow.
    if (!cold.shadows.empty()) {
      el::Shadow s = cold.shadows.front();
      if (r.motion().scene.store.has_live_track(node.id, PropId{90})) {
        if (const auto g = r.motion().scene.value<kivra_motion::value::Rect>(node.id, PropId{90})) {
          s.x = g->x;
          s.y = g->y;
          s.blur = std::max(g->width, 0.0F);
          s.spread = g->height;
        }
      }
      const color::Color c = shown(r, node.id, 69, s.color);
      p.shadow = rgb(c);
      p.shadow_alpha = c.a * opacity;
      p.shadow_reach = std::max(std::fabs(s.x), std::fabs(s.y)) + s.blur + std::fabs(s.spread);
      p.shadow_blur = s.blur;
    }
    // 7. Gradient stops: a linear gradient's two, a radial one's first and last of eight.
    if (cold.gradient && !cold.gradient->stops.empty()) {
      const auto& stops = cold.gradient->stops;
      const bool radial = cold.gradient->kind == el::visual::Gradient::Kind::Radial;
      const std::size_t last = std::min<std::size_t>(stops.size(), radial ? 8 : 2) - 1;
      const color::Color first = shown(r, node.id, radial ? 80 : 75, stops.front());
      const color::Color end = shown(r, node.id, static_cast<std::uint16_t>(radial ? 80 + last : 75 + last), stops[last]);
      p.gradient_first = rgb(first);
      p.gradient_first_alpha = first.a * opacity;
      p.gradient_last = rgb(end);
      p.gradient_last_alpha = end.a * opacity;
    }
    // 8. Outline.
    if (cold.outline && cold.outline->width > 0.0F) {
      const color::Color c = shown(r, node.id, 77, cold.outline->color);
      p.outline = std::array<float, 4>{c.r, c.g, c.b, c.a};
    }
    // 9. The rest.
    if (cold.pixels) {
      const pixels::Signature s = cold.pixels->signature();
      p.image = std::pair{s.id, s.version};
    }
    if (!cold.effects.empty()) p.effect = std::array<float, 4>{static_cast<float>(cold.effects.front().kind), 0, 0, 0};
    p.backdrop_blur = cold.backdrop_blur;
    p.z_order = order.empty() ? i : order[i];
    p.allow = allow;
    p.style_flags = own;
    p.style_instant = e.visual_instant;
    p.at_once = !(e.rare && e.rare->presence) ? 2 : e.instant ? 1 : 0;
    p.instant = e.instant;
    p.flags = static_cast<std::uint8_t>((node.leaving ? 1U : 0U) | (node.hidden ? 2U : 0U));
    probe.emplace(std::move(key), p);
  }
  return probe;
}

}  // namespace kivra::runtime::paint_probe
