// Where a window point lies in a node: against the node's place as the last paint drew it, which
// hit tests, keys and the accessibility tree all read, or its laid-out box before any paint.

#include <algorithm>
#include <cmath>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

action::Point NodeSteps::local_point(const RuntimeCore& rt, std::uint32_t node, float x, float y) {
  if (node < rt.paint_.paint_scratch.screen.size() && rt.paint_.paint_scratch.visible.size() > node && rt.paint_.paint_scratch.visible[node] != 0) {
    const render::Vec4& drawn = rt.paint_.paint_scratch.screen[node];
    const float zoom = node < rt.arena_.inherited.size() ? rt.arena_.inherited[node].zoom : 1.0F;
    const float z = std::isnan(zoom) ? 0.0001F : std::max(zoom, 0.0001F);
    return action::Point{(x - drawn[0]) / z, (y - drawn[1]) / z};
  }
  return action::Point{x - rt.arena_.nodes[node].box.x0, y - rt.arena_.nodes[node].box.y0};
}

}  // namespace kivra::runtime
