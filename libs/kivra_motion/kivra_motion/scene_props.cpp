#include "kivra_motion/scene_props.hpp"

#include <cmath>

namespace kivra_motion::scene {

template std::optional<float> Scene::value(NodeId, PropId) const;
template std::optional<std::array<float, 2>> Scene::value(NodeId, PropId) const;
template std::optional<mv::Rect> Scene::value(NodeId, PropId) const;
template void Scene::set(NodeId, PropId, std::uint8_t, const float&);
template void Scene::set(NodeId, PropId, std::uint8_t, const std::array<float, 2>&);
template void Scene::set(NodeId, PropId, std::uint8_t, const mv::Rect&);
template void Scene::set(NodeId, PropId, std::uint8_t, const mv::Corners&);
template void Scene::set(NodeId, PropId, std::uint8_t, const mv::Color&);
template void Scene::animate(NodeId, PropId, std::uint8_t, const curve::Anim&, const float&);
template void Scene::animate(NodeId, PropId, std::uint8_t, const curve::Anim&, const std::array<float, 2>&);
template void Scene::animate(NodeId, PropId, std::uint8_t, const curve::Anim&, const mv::Rect&);
template void Scene::animate(NodeId, PropId, std::uint8_t, const curve::Anim&, const mv::Corners&);
template void Scene::animate(NodeId, PropId, std::uint8_t, const curve::Anim&, const mv::Color&);

curve::Anim spring_spec(float duration, float bounce) {
  curve::Anim a;
  const spring::Spring s{duration, bounce};
  a.layer = s == transition::kInstantSpring ? layer::Layer{layer::Instant{}} : layer::Layer{s};
  return a;
}

std::size_t Scene::base_lanes(const Node& n, std::uint16_t property, std::span<float, 4> out) const {
  switch (property) {
    case kOpacity:
      out[0] = n.base_opacity;
      return 1;
    case kFrame:
      out[0] = n.frame.x;
      out[1] = n.frame.y;
      out[2] = n.frame.x + n.frame.width;
      out[3] = n.frame.y + n.frame.height;
      return 4;
    case kOffset:
    case kRotation:
    case kBlur:
    case kMask:
      return 4;
    case kScale:
    case kPresence:
      out[0] = 1.0F;
      return 1;
    case kRadius:
      std::ranges::copy(n.base_radius, out.begin());
      return 4;
    case kFill:
      mv::Animatable<mv::Color>::write_lanes(n.base_fill, out);
      return 4;
    default:
      return 0;
  }
}

bool Scene::owned(const Node& n, PropId property) const {
  return (property.value < kProps && n.tracks[property.value]) || store.find(n.id, property);
}

bool Scene::base_equal(const Node& n, PropId property, std::span<const float> lanes) const {
  if (owned(n, property)) return false;
  std::array<float, 4> base{};
  if (base_lanes(n, property.value, base) == 0 || lanes.size() > base.size()) return false;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    if (!(base[i] == lanes[i])) return false;
  }
  return true;
}

bool Scene::keeps_running(NodeId id, PropId property, std::span<const float> lanes) const {
  if (!keep_near_targets) return false;
  const auto track = store.find(id, property);
  if (!track || !store.track_running(store.track_id(*track))) return false;
  std::array<float, mv::MAX_LANES> latest{};
  if (!store.final_targets(store.track_id(*track), latest)) return false;
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    if (!(std::abs(latest[i] - lanes[i]) <= 0.001F)) return false;
  }
  return true;
}

void Scene::record(std::uint32_t slot, PropId property, std::pair<TrackId, bool> written) {
  Node& n = nodes_[slot];
  if (property.value < kProps) n.tracks[property.value] = written.first;
  if (written.second) mark(slot);
}

void Scene::seed(std::uint32_t slot, PropId property, std::uint8_t unit, std::size_t n) {
  const Node& node = nodes_[slot];
  if (owned(node, property)) return;
  std::array<float, 4> base{};
  if (base_lanes(node, property.value, base) == 0 || n > base.size()) return;
  const std::uint32_t track = store.ensure(node.id, property, unit, base, n);
  store.set_raw(track, std::span<const float>(base.data(), n));
  record(slot, property, {store.track_id(track), true});
}

void Scene::write_frame(std::uint32_t slot, Rect frame) {
  record(slot, PropId{kFrame}, store.set(nodes_[slot].id, PropId{kFrame}, kFrameUnit, frame));
}

void Scene::land_frame(NodeId id, Rect frame) {
  const auto s = slot(id);
  if (!s) return;
  Node& n = nodes_[*s];
  if (frame == n.frame && !n.path.active) {
    const auto track = store.find(id, PropId{kFrame});
    if (!track || !store.track_running(store.track_id(*track))) return;
  }
  if (frame.width != n.frame.width) shift_riders(*s, frame.width - n.frame.width);
  end_path(*s);
  nodes_[*s].frame = frame;
  write_frame(*s, frame);
  mark(*s);
}

void Scene::travel_from(NodeId from, NodeId to, const LayoutAnim& anim, float dx, float dy) {
  const auto fs = slot(from);
  const auto ts = slot(to);
  if (!fs || !ts) return;
  if (store.reduced_motion()) {
    remove(from);
    if (!slot(to)) return;
    record(*ts, PropId{kPresence}, store.set(to, PropId{kPresence}, kPresenceUnit, 0.0F));
    const transition::Spring enter = nodes_[*ts].transition.enter;
    record(*ts, PropId{kPresence}, store.animate(to, PropId{kPresence}, kPresenceUnit, 1.0F, spring_spec(enter.duration, enter.bounce)));
    set_phase(*ts, Phase::Entering);
    return;
  }
  Edges start = exact_edges(*fs);
  const Node& source = nodes_[*fs];
  mv::Corners radii{source.base_radius};
  if (source.tracks[kRadius]) {
    if (const auto r = sample(*source.tracks[kRadius])) std::copy_n(r->first.begin(), 4, radii.radii.begin());
  }
  mv::Color fill = source.base_fill;
  if (source.tracks[kFill]) {
    if (const auto f = sample(*source.tracks[kFill])) {
      fill = mv::Animatable<mv::Color>::read_lanes(std::span<const float>(f->first.data(), 4));
    }
  }
  const mv::Corners own_radii{nodes_[*ts].base_radius};
  const mv::Color own_fill = nodes_[*ts].base_fill;
  record(*ts, PropId{kPresence}, store.set(to, PropId{kPresence}, kPresenceUnit, 1.0F));
  set_phase(*ts, Phase::Present);
  nodes_[*ts].from_pose = kRestPose;
  for (int i = 0; i < 4; ++i) start.at[i] += i % 2 == 0 ? dx : dy;
  start_path(*ts, start, anim);
  record(*ts, PropId{kRadius}, store.set(to, PropId{kRadius}, kRadiusUnit, radii));
  record(*ts, PropId{kRadius}, store.animate(to, PropId{kRadius}, kRadiusUnit, own_radii, anim.horizontal));
  record(*ts, PropId{kFill}, store.set(to, PropId{kFill}, kFillUnit, fill));
  record(*ts, PropId{kFill}, store.animate(to, PropId{kFill}, kFillUnit, own_fill, anim.vertical));
  intent(to, 11, nominal_duration(anim.vertical));
  remove_now(*fs);
}

void Scene::travel_from_rect(NodeId id, Rect rect, const LayoutAnim& anim) {
  const auto s = slot(id);
  if (!s || store.reduced_motion()) return;
  record(*s, PropId{kPresence}, store.set(id, PropId{kPresence}, kPresenceUnit, 1.0F));
  set_phase(*s, Phase::Present);
  nodes_[*s].from_pose = kRestPose;
  start_path(*s, Edges{{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height}, {}}, anim);
  intent(id, 1, nominal_duration(anim.vertical));
}

bool Scene::rests_at(NodeId id, Rect rect) const {
  const auto s = slot(id);
  if (!s) return false;
  const Node& n = nodes_[*s];
  if (n.phase != Phase::Present || n.path.active) return false;
  const Rect current = store.current<mv::Rect>(id, PropId{kFrame}).value_or(n.frame);
  if (current != rect) return false;
  return !store.is_node_animating(id);
}

}  // namespace kivra_motion::scene
