// Hit tests and bounds through the turns of the last paint: a point is taken back into the
// turned node's own space, a rectangle out of it.

#include "kivra/runtime/nodes/turn.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/pointer/steps.hpp"

namespace kivra::runtime {

namespace {

const turn::Turn* turn_of(const RuntimeCore& r, types::NodeId id) {
  const auto at = r.arena().id_index.find(id);
  if (at == r.arena().id_index.end() || at->second >= r.arena().inherited.size()) return nullptr;
  const std::uint32_t ref = r.arena().inherited[at->second].turn;
  if (ref == 0 || ref > r.paint().paint_scratch.turns.size()) return nullptr;
  return &r.paint().paint_scratch.turns[ref - 1];
}

}  // namespace

bool PointerSteps::hit_contains_turned(const RuntimeCore& rt, types::NodeId id, const Rect& box, float x, float y) {
  const auto inside = [](const Rect& r, float px, float py) { return r.x0 <= px && px < r.x1 && r.y0 <= py && py < r.y1; };
  const turn::Turn* t = turn_of(rt, id);
  if (t == nullptr) return inside(box, x, y);
  const float k = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  if (!inside(Rect{t->clip[0] / k, t->clip[1] / k, t->clip[2] / k, t->clip[3] / k}, x, y)) return false;
  const auto [lx, ly] = t->unturned(x * k, y * k);
  return inside(box, lx / k, ly / k);
}

Rect PointerSteps::turned_bounds(const RuntimeCore& rt, types::NodeId id, const Rect& rect) {
  const turn::Turn* t = turn_of(rt, id);
  if (t == nullptr) return rect;
  const float k = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  const render::Vec4 b = t->bbox({rect.x0 * k, rect.y0 * k, rect.x1 * k, rect.y1 * k});
  // std::fmax and std::fmin pass over a NaN operand.
  return Rect{std::fmax(b[0], t->clip[0]) / k, std::fmax(b[1], t->clip[1]) / k, std::fmin(b[2], t->clip[2]) / k,
              std::fmin(b[3], t->clip[3]) / k};
}

}  // namespace kivra::runtime
