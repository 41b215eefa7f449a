#pragma once
// Paint properties animate from the right value: a new commit's nodes find their counterparts in
// the previous build, and a property about to animate from rest is set to its rest value first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "kivra/runtime/nodes/types.hpp"
#include "kivra_motion/scene.hpp"

namespace kivra::runtime::paint_tracks {

// The previous build's nodes by id, for one commit. An unchanged tree keeps its order, so the
// cursor answers almost every question; the table is built only once the order changed.
class LastBuild {
 public:
  std::optional<std::size_t> find(std::span<const types::Node> previous, std::size_t count, types::NodeId id);
  // The caller skipped previous nodes up to `next` (a span paired as a whole): the cursor expects
  // the node after them.
  void follow(std::size_t next) { cursor_ = next; }
  bool table_built() const { return built_; }

 private:
  std::size_t cursor_ = 0;
  bool built_ = false;
  // Misses answered by a walk of the previous nodes; past a few, the table pays for itself.
  std::size_t walks_ = 0;
  std::unordered_map<types::NodeId, std::size_t, kivra_motion::props::NodeIdHash> table_;
};

// Whether the caller should start or retarget the animation of (node, channel) toward `target`:
// a running track is retargeted; with none, a property already at its target does not animate,
// and one that does first takes its rest value.
bool ready_from_rest(kivra_motion::scene::Scene& scene, types::NodeId id, std::uint16_t channel, std::uint8_t kind,
                     float rest, float target);

}  // namespace kivra::runtime::paint_tracks
