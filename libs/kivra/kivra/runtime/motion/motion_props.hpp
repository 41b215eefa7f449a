#pragma once
// The runtime's animated properties as tooling and paint see them: the names under which each
// property id is shown, whether a node's paint-time pose still springs, and the listing of the
// tracks that changed in the store's last tick.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <unordered_map>

#include "kivra_motion/props.hpp"

namespace kivra_motion::store {
class AnimationStore;
}

namespace kivra::runtime::types {
struct Node;
}

namespace kivra::runtime::props {

// "opacity" for 0, "fill-color" for 64, ..., "custom" for an id the runtime does not use.
std::string_view property_name(std::uint16_t id);

// The element's own opacity while it moves on the element's visual timing (`motion_visual`);
// paint reads it in place of the element's value while the node has it.
inline constexpr std::uint16_t kOwnOpacity = 96;

// The properties of a node's pose that spring: its icon turn and its shadows.
inline constexpr kivra_motion::props::PropSet kSpringingPose{88, 69, 70, 71, 72, 90, 91, 92, 93};

// Whether the node's icon turn or one of its shadows is still springing.
bool paint_pose_springing(const kivra_motion::store::AnimationStore& store, kivra_motion::props::NodeId node);

// One property change the commit records: the property of a node that was set or removed.
struct PropChange {
  bool removed = false;
  std::uint16_t property = 0;
  kivra_motion::props::NodeId node;
};

// The node whose pose changed and springs to it, but has no spring running yet: the first change
// of the pose property (94) that is not a removal, names a node of `index` whose record says its
// pose springs, and has no live pose track in `store`.
std::optional<std::uint32_t> first_unsprung_pose(
    std::span<const PropChange> changes,
    const std::unordered_map<kivra_motion::props::NodeId, std::uint32_t, kivra_motion::props::NodeIdHash>& index,
    std::span<const types::Node> nodes, const kivra_motion::store::AnimationStore& store);

}  // namespace kivra::runtime::props

namespace kivra::runtime::elements {

// One track that changed in the store's last tick, for tooling.
struct AnimatedTrack {
  std::string element;  // the node's name, or its id in decimal
  std::string_view property;
  bool running = false;
  bool queued = false;  // further targets wait behind the running one
  friend bool operator==(const AnimatedTrack&, const AnimatedTrack&) = default;
};

// Steps over the store's changed tracks; ids no longer naming a live track are passed over.
class AnimatedTracks {
 public:
  using NameOf = std::function<std::optional<std::string>(kivra_motion::props::NodeId)>;
  AnimatedTracks(const kivra_motion::store::AnimationStore& store, NameOf name_of);
  std::optional<AnimatedTrack> next();

 private:
  const kivra_motion::store::AnimationStore& store_;
  NameOf name_of_;
  std::size_t at_ = 0;
};

}  // namespace kivra::runtime::elements
