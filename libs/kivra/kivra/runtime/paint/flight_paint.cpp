// Flying elements in paint. A launched element is fixed against scrolling under it: paint reports
// the scroll displacement it inherits every frame and draws it at the offset its launch record
// gives back, which dies away with the flight. An element moving between places is drawn at the
// size of the box its travel path gives while that differs from its laid-out size. Painted after
// its ancestors' layers have closed, a flier under a rotated ancestor opens their turned layers
// again.

#include <algorithm>
#include <cmath>
#include <optional>

#include "kivra/el/visual.hpp"
#include "kivra/runtime/paint/turn.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra_motion/scene.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

RuntimeCore::FlightPaint PaintSteps::flight_paint(RuntimeCore& rt, std::uint32_t node, const types::Inh& parent) {
  RuntimeCore::FlightPaint out;
  if (rt.flight_.flights.empty() || node >= rt.arena_.nodes.size()) return out;
  const types::Node& n = rt.arena_.nodes[node];
  if (!flights::has_flight(rt.flight_.flights, n.id)) return out;
  out.offset = rt.flight_.launches.offset_fix(rt.motion_.scene, n.id, {parent.offset_x, parent.offset_y}, rt.arena_.arena_generation);
  // A launched element keeps its own size: only its place travels.
  if (rt.flight_.launches.flying(n.id)) return out;
  const auto shown = rt.motion_.scene.presented(n.id);
  if (!shown) return out;
  // Within 1/32 of a device pixel the travel box is the laid-out one, as paint's size snap has it:
  // no resize for float noise.
  const float same_size = 0.03125F / std::max(rt.window_.pixel_scale, 1e-3F);
  const float w = std::max(shown->rect.width, 0.0F);
  const float h = std::max(shown->rect.height, 0.0F);
  if (std::fabs(w - n.box.width()) > same_size || std::fabs(h - n.box.height()) > same_size) out.size = {w, h};
  return out;
}

void PaintSteps::reopen_turned_ancestors(RuntimeCore& rt, std::uint32_t node) {
  if (node >= rt.arena_.nodes.size() || node >= rt.arena_.inherited.size() || !rt.arena_.nodes[node].parented() || rt.arena_.nodes[node].parent >= node) return;
  if (rt.arena_.inherited[rt.arena_.nodes[node].parent].turn == 0) return;
  paint::Scratch& sc = rt.paint_.paint_scratch;
  const auto outer_of = [&](std::uint32_t a) -> std::optional<std::uint32_t> {
    if (!rt.arena_.nodes[a].parented() || rt.arena_.nodes[a].parent >= a) return std::nullopt;
    return rt.arena_.nodes[a].parent;
  };
  // A rotated ancestor's turn differs from the one it inherits.
  const auto rotated = [&](std::uint32_t a) {
    const auto outer = outer_of(a);
    return rt.arena_.inherited[a].turn != 0 && rt.arena_.inherited[a].turn != (outer ? rt.arena_.inherited[*outer].turn : 0);
  };
  // The m-th rotated ancestor counted from the innermost; walked again for each, outermost
  // first, so that a frame allocates nothing for it.
  const auto nth_rotated = [&](std::uint32_t m) -> std::optional<std::uint32_t> {
    for (std::optional<std::uint32_t> a = rt.arena_.nodes[node].parent; a; a = outer_of(*a)) {
      if (rotated(*a) && m-- == 0) return a;
    }
    return std::nullopt;
  };
  std::uint32_t count = 0;
  while (nth_rotated(count)) ++count;
  const bool launched = rt.flight_.launches.flying(rt.arena_.nodes[node].id);
  for (std::uint32_t m = count; m-- > 0;) {
    const std::uint32_t a = *nth_rotated(m);
    if (rt.arena_.inherited[a].turn > sc.turns.size()) return;
    const turn::Turn& t = sc.turns[rt.arena_.inherited[a].turn - 1];
    // The clip in force where the ancestor was painted, and its own when it clips its children.
    render::Vec4 clip = render::kNoClip;
    render::Vec4 own = render::kNoClip;
    if (!launched) {
      if (const auto outer = outer_of(a)) {
        const types::Rect& c = rt.arena_.inherited[*outer].clip;
        clip = {c.x0, c.y0, c.x1, c.y1};
      }
      const el::El* e = NodeSteps::painted_element(rt, a);
      if (e != nullptr && e->visual.cold && e->visual.cold->clip.children) {
        own = {t.area[0], t.area[1], t.area[0] + t.area[2], t.area[1] + t.area[3]};
      }
    }
    turn::open_turned_layer(rt.paint_.display.draws, sc.scopes, a, t.area, t.angle, {t.pivot_x, t.pivot_y, 0.0F, 0.0F}, clip, own);
  }
}

}  // namespace kivra::runtime
