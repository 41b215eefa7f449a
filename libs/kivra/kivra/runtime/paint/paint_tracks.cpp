#include "kivra/runtime/paint/paint_tracks.hpp"

#include <optional>

namespace kivra::runtime::paint_tracks {

bool ready_from_rest(kivra_motion::scene::Scene& scene, types::NodeId id, std::uint16_t channel, std::uint8_t kind,
                     float rest, float target) {
  const kivra_motion::props::PropId property{channel};
  if (scene.store.has_live_track(id, property)) return true;
  // A finished animation leaves its property at its last target, which need not be the rest
  // value: the property goes from there, and only a property never animated starts at rest.
  const std::optional<float> held = scene.store.current<float>(id, property);
  if (held.value_or(rest) == target) return false;
  if (!held) scene.store.set(id, property, kind, rest);
  return true;
}

}  // namespace kivra::runtime::paint_tracks
