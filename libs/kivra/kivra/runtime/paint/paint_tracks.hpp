#pragma once
// Paint properties animate from the right value: a new commit's nodes find their counterparts in
// the previous build, and a property about to animate from rest is set to its rest value first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "kivra/runtime/nodes/last_build.hpp"
#include "kivra/runtime/nodes/types.hpp"
#include "kivra_motion/scene.hpp"

namespace kivra::runtime::paint_tracks {

using last_build::LastBuild;

// Whether the caller should start or retarget the animation of (node, channel) toward `target`:
// a running track is retargeted; with none, a property already at its target (its rest value
// when it never animated) does not animate, and one never animated first takes its rest value.
bool ready_from_rest(kivra_motion::scene::Scene& scene, types::NodeId id, std::uint16_t channel, std::uint8_t kind,
                     float rest, float target);

}  // namespace kivra::runtime::paint_tracks
