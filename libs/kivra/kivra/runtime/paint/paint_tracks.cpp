#include "kivra/runtime/paint/paint_tracks.hpp"

namespace kivra::runtime::paint_tracks {

bool ready_from_rest(kivra_motion::scene::Scene& scene, types::NodeId id, std::uint16_t channel, std::uint8_t kind,
                     float rest, float target) {
  const kivra_motion::props::PropId property{channel};
  if (scene.store.has_live_track(id, property)) return true;
  if (rest == target) return false;
  scene.store.set(id, property, kind, rest);
  return true;
}

}  // namespace kivra::runtime::paint_tracks
