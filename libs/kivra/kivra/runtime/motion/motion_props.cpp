#include "kivra/runtime/motion/motion_props.hpp"

#include <array>
#include <utility>

#include "kivra/runtime/runtime.hpp"
#include "kivra_motion/store.hpp"
#include "kivra/runtime/motion/steps.hpp"

namespace kivra::runtime::props {

namespace {

constexpr std::array<std::string_view, 12> kSceneNames{"opacity", "frame",  "offset", "scale",    "rotation", "blur",
                                                       "radius",  "fill",   "mask",   "scroll",   "presence", "travel"};

}  // namespace

std::string_view property_name(std::uint16_t id) {
  if (id < kSceneNames.size()) return kSceneNames[id];
  if (id >= 69 && id <= 72) return "shadow-color";
  if (id == 75 || id == 76) return "gradient-color";
  if (id >= 80 && id <= 87) return "radial-color";
  if (id >= 90 && id <= 93) return "shadow";
  switch (id) {
    case 64: return "fill-color";
    case 65: return "border-color";
    case 66: return "text-color";
    case 67: return "hover-color";
    case 68: return "press-color";
    case 73: return "hover";
    case 74: return "press";
    case 77: return "outline-color";
    case 78: return "border-bottom-color";
    case 79: return "press-scale";
    case 88: return "icon-turn";
    case 89: return "scale";
    case 94: return "group-rest";
    case 95: return "trim";
    case 96: return "own-opacity";
    default: return "custom";
  }
}

bool paint_pose_springing(const kivra_motion::store::AnimationStore& store, kivra_motion::props::NodeId node) {
  return store.has_live_track_among(node, kSpringingPose);
}

std::optional<std::uint32_t> first_unsprung_pose(
    std::span<const PropChange> changes,
    const std::unordered_map<kivra_motion::props::NodeId, std::uint32_t, kivra_motion::props::NodeIdHash>& index,
    std::span<const types::Node> nodes, const kivra_motion::store::AnimationStore& store) {
  constexpr std::uint16_t kPose = 94;
  for (const PropChange& change : changes) {
    if (change.removed || change.property != kPose) continue;
    const auto at = index.find(change.node);
    if (at == index.end() || at->second >= nodes.size()) continue;
    if ((nodes[at->second].flags & types::Node::pose_springs) == 0) continue;
    if (!store.has_live_track(change.node, kivra_motion::props::PropId{kPose})) return at->second;
  }
  return std::nullopt;
}

}  // namespace kivra::runtime::props

namespace kivra::runtime::elements {

AnimatedTracks::AnimatedTracks(const kivra_motion::store::AnimationStore& store, NameOf name_of)
    : store_(store), name_of_(std::move(name_of)) {}

std::optional<AnimatedTrack> AnimatedTracks::next() {
  const auto& changed = store_.changed();
  while (at_ < changed.size()) {
    const kivra_motion::store::TrackId id = changed[at_++];
    if (!store_.live(id)) continue;
    const kivra_motion::store::Meta& meta = store_.meta(id.index);
    std::optional<std::string> name = name_of_ ? name_of_(meta.node) : std::nullopt;
    return AnimatedTrack{name ? std::move(*name) : std::to_string(meta.node.value), props::property_name(meta.property.value),
                         store_.track_running(id), store_.track_queued(id)};
  }
  return std::nullopt;
}

}  // namespace kivra::runtime::elements

namespace kivra::runtime {

void MotionSteps::note_animated_tracks(RuntimeCore& rt) {
  elements::AnimatedTracks tracks(rt.motion_.scene.store, [&rt](kivra_motion::props::NodeId id) -> std::optional<std::string> {
    const auto at = rt.arena_.id_index.find(id);
    if (at == rt.arena_.id_index.end() || at->second >= rt.arena_.nodes.size() || !rt.arena_.nodes[at->second].path) return std::nullopt;
    return *rt.arena_.nodes[at->second].path;
  });
  while (auto track = tracks.next()) rt.tooling_.animated_seen->emplace(std::move(track->element), track->property, track->running);
}

}  // namespace kivra::runtime
