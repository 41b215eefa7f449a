// Flying elements in paint. A launched element is fixed against scrolling under it: paint reports
// the scroll displacement it inherits every frame and draws it at the offset its launch record
// gives back, which dies away with the flight. An element moving between places is drawn at the
// size of the box its travel path gives while that differs from its laid-out size.

#include <algorithm>
#include <cmath>

#include "kivra/runtime/runtime.hpp"
#include "kivra_motion/scene.hpp"

namespace kivra::runtime {

RuntimeCore::FlightPaint RuntimeCore::flight_paint(std::uint32_t node, const types::Inh& parent) {
  FlightPaint out;
  if (flights.empty() || node >= nodes.size()) return out;
  const types::Node& n = nodes[node];
  if (!flights::has_flight(flights, n.id)) return out;
  out.offset = launches.offset_fix(scene, n.id, {parent.offset_x, parent.offset_y}, arena_generation);
  // A launched element keeps its own size: only its place travels.
  if (launches.flying(n.id)) return out;
  const auto shown = scene.presented(n.id);
  if (!shown) return out;
  // Within 1/32 of a device pixel the travel box is the laid-out one, as paint's size snap has it:
  // no resize for float noise.
  const float same_size = 0.03125F / std::max(pixel_scale, 1e-3F);
  const float w = std::max(shown->rect.width, 0.0F);
  const float h = std::max(shown->rect.height, 0.0F);
  if (std::fabs(w - n.box.width()) > same_size || std::fabs(h - n.box.height()) > same_size) out.size = {w, h};
  return out;
}

}  // namespace kivra::runtime
