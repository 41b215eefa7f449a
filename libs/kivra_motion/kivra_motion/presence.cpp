// How nodes of the motion scene enter, leave and come back: one progress track per node blends
// its two poses, and every turn re-seats the poses so that what is on screen never jumps.

#include <algorithm>
#include <cmath>
#include <string>

#include "base/panic.hpp"
#include "kivra_motion/scene.hpp"

namespace kivra_motion::scene {

namespace {

Pose lanes_of(const transition::PresencePose& pose, float opacity) {
  const float low = pose.wide_scale ? 0.5F : 0.9F;
  const bool still = pose.offset[0] == 0.0F && pose.offset[1] == 0.0F && pose.fraction[0] == 0.0F &&
                     pose.fraction[1] == 0.0F;
  return {opacity,
          std::min(std::max(pose.scale, low), 1.1F),
          pose.offset[0],
          pose.offset[1],
          pose.fraction[0],
          pose.fraction[1],
          still ? std::clamp(pose.blur, 0.0F, 4.0F) : 0.0F,
          pose.edge_kind != 255 ? 1.0F : 0.0F,
          std::clamp(pose.factor, 0.0F, 1.0F)};
}

// The presence motion: the transition's spring, or an instant change for the instant pair.
curve::Anim presence_spec(const transition::Spring& spring, float delay) {
  curve::Anim anim;
  anim.layer = spring == transition::kInstantSpring ? layer::Layer{layer::Instant{}} : layer::Layer{spring};
  anim.delay = delay;
  return anim;
}

std::string debug(NodeId id) { return "NodeId(" + std::to_string(id.value) + ")"; }

}  // namespace

Pose enter_lanes(const transition::PresencePose& pose) { return lanes_of(pose, std::clamp(pose.opacity, 0.0F, 1.0F)); }
Pose exit_lanes(const transition::PresencePose& pose) { return lanes_of(pose, 0.0F); }

std::optional<float> Scene::sample_presence(const Node& n) const {
  if (!n.tracks[kPresence]) return std::nullopt;
  std::array<float, 16> v{};
  std::array<float, 16> dv{};
  if (!store.sample_track(*n.tracks[kPresence], v, dv)) return std::nullopt;
  return v[0];
}

void Scene::show_now(std::uint32_t slot) {
  Node& n = at(slot);
  ++n.presence_generation;
  set_phase(slot, Phase::Present);
  const transition::PresencePose& pose = n.transition.enter_pose;
  n.from_pose = enter_lanes(pose);
  n.to_pose = kRestPose;
  n.edge_feather = pose.edge_feather;
  n.edge_kind = pose.edge_kind;
  n.scale_origin = pose.scale_origin;
  const std::array<float, 1> one{1.0F};
  set_now(slot, kPresence, kPresenceUnit, one);
  mark(slot);
}

void Scene::reenter_from_look(std::uint32_t slot) {
  Node& n = at(slot);
  const std::optional<float> sampled = valid(n, kPresence) ? sample_presence(n) : std::nullopt;
  ++n.presence_generation;
  set_phase(slot, Phase::Entering);
  if (sampled && *sampled <= 0.001F) {
    n.from_pose = enter_lanes(n.transition.enter_pose);
  } else {
    // The new start blended with the rest pose at t reproduces what is on screen now.
    const float t = sampled.value_or(1.0F);
    for (std::size_t i = 0; i < 8; ++i) {
      const float current = (1.0F - t) * n.from_pose[i] + t * n.to_pose[i];
      n.from_pose[i] = (current - t * kRestPose[i]) / std::max(1.0F - t, 0.001F);
    }
  }
  n.to_pose = kRestPose;
  mark(slot);
  const std::array<float, 1> one{1.0F};
  animate_track(slot, kPresence, kPresenceUnit, one, presence_spec(n.transition.enter, 0.0F));
  intent(n.id, 20, n.transition.enter.duration);
}

void Scene::insert_delayed(NodeId id, const InsertSpec& spec, bool animate, float delay) {
  note(id, "insert_delayed", animate);
  if (const auto s = slot(id)) {
    Node& n = nodes_[*s];
    n.transition = spec.transition;
    if (n.phase == Phase::Leaving) {
      if (!animate) {
        show_now(*s);
        set_frame_drawn(id, spec.frame, LayoutAnim::instant(), {});
        return;
      }
      reenter_from_look(*s);
    }
    if (spec.frame == nodes_[*s].frame || nodes_[*s].path.active) return;
    LayoutAnim anim;
    anim.horizontal = anim.vertical = curve::Anim{};
    anim.horizontal.layer = anim.vertical.layer = transition::Spring{0.4F, 0.0F};
    set_frame_drawn(id, spec.frame, anim, {});
    return;
  }
  // A new node: its parent decides whether the entrance may animate.
  std::uint32_t parent = kNoSlot;
  bool allowed = true;
  if (spec.parent) {
    const auto p = slot(*spec.parent);
    if (!p) base::fatal("insert " + debug(id) + ": parent " + debug(*spec.parent) + " isn't in the scene");
    parent = *p;
    const Node& pn = nodes_[parent];
    if (pn.phase == Phase::Leaving) {
      allowed = false;
    } else if (pn.phase == Phase::Entering) {
      const auto t = valid(pn, kPresence) ? sample_presence(pn) : std::nullopt;
      allowed = !(t && *t < 0.5F);
    }
  }
  const bool animated = animate && allowed;
  std::uint32_t s = 0;
  if (!free_slots_.empty()) {
    s = free_slots_.back();
    free_slots_.pop_back();
  } else {
    s = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
    shown_.emplace_back();
    rests_.emplace_back();
    dirty_.push_back(0);
  }
  Node& n = nodes_[s];
  n = Node{};
  n.id = id;
  n.alive = true;
  shown_[s] = ShownSlot{};
  shown_[s].id = id;
  shown_[s].alive = true;
  set_phase(s, animated ? Phase::Entering : Phase::Present);
  n.frame = spec.frame;
  n.base_radius = spec.radius;
  n.base_fill = spec.fill;
  n.base_opacity = spec.opacity;
  n.transition = spec.transition;
  n.parent = parent;
  const transition::PresencePose& pose = spec.transition.enter_pose;
  n.from_pose = enter_lanes(pose);
  n.to_pose = kRestPose;
  n.edge_feather = pose.edge_feather;
  n.edge_kind = pose.edge_kind;
  n.scale_origin = pose.scale_origin;
  mark(s);
  rests_[s] = Rest{};
  std::uint32_t& last = parent != kNoSlot ? nodes_[parent].last_child : last_root_;
  std::uint32_t& first = parent != kNoSlot ? nodes_[parent].first_child : first_root_;
  n.prev_sibling = last;
  if (last != kNoSlot) {
    nodes_[last].next_sibling = s;
  } else {
    first = s;
  }
  last = s;
  slot_of_.insert_or_assign(id, s);
  order_dirty_ = true;
  if (animated) {
    const std::array<float, 1> zero{0.0F};
    const std::array<float, 1> one{1.0F};
    set_now(s, kPresence, kPresenceUnit, zero);
    // A negative, infinite or missing delay starts at once.
    const float wait = std::isfinite(delay) && delay >= 0.0F ? delay : 0.0F;
    animate_track(s, kPresence, kPresenceUnit, one, presence_spec(spec.transition.enter, wait));
    intent(id, 20, spec.transition.enter.duration);
  } else if (store.find(id, PropId{kPresence})) {
    // A track left by an earlier node of this id would otherwise show its old progress.
    const std::array<float, 1> one{1.0F};
    set_now(s, kPresence, kPresenceUnit, one);
  }
}

void Scene::set_transition(NodeId id, const transition::Transition& transition) {
  note(id, "set_transition", false);
  const auto s = slot(id);
  if (s && nodes_[*s].phase != Phase::Leaving) nodes_[*s].transition = transition;
}

void Scene::remove(NodeId id) {
  const auto s = slot(id);
  if (!s) return;
  Node& n = nodes_[*s];
  note(id, "remove", n.transition.exit != transition::kInstantSpring);
  if (n.phase == Phase::Leaving) return;
  const float t = (valid(n, kPresence) ? sample_presence(n) : std::nullopt).value_or(1.0F);
  bool nearly_gone = false;
  if (t < 0.001F) {
    if ((1.0F - t) * n.from_pose[0] + t * n.to_pose[0] < 0.001953125F) {
      remove_now(*s);
      return;
    }
    nearly_gone = true;
  }
  const transition::PresencePose& pose = n.transition.exit_pose;
  const Pose exit = exit_lanes(pose);
  if (pose.edge_kind != 255) {
    n.edge_feather = pose.edge_feather;
    n.edge_kind = pose.edge_kind;
  }
  if (exit[1] != 1.0F) n.scale_origin = pose.scale_origin;
  ++n.presence_generation;
  set_phase(*s, Phase::Leaving);
  ++departures_;
  n.exit_generation = n.presence_generation;
  Pose current{};
  for (std::size_t i = 0; i < current.size(); ++i) current[i] = (1.0F - t) * n.from_pose[i] + t * n.to_pose[i];
  if (t >= 0.999F) {
    n.from_pose = exit;
    n.to_pose = kRestPose;
  } else if (nearly_gone) {
    n.to_pose = current;
    n.from_pose = exit;
  } else {
    // The exit blended with the new end at t reproduces what is on screen now.
    n.from_pose = exit;
    for (std::size_t i = 0; i < 8; ++i) n.to_pose[i] = exit[i] + (current[i] - exit[i]) / std::max(t, 0.001F);
  }
  mark(*s);
  const std::array<float, 1> one{1.0F};
  if (nearly_gone || (!n.tracks[kPresence] && !store.find(id, PropId{kPresence}))) {
    set_now(*s, kPresence, kPresenceUnit, one);
  }
  const std::array<float, 1> zero{0.0F};
  animate_track(*s, kPresence, kPresenceUnit, zero, presence_spec(n.transition.exit, 0.0F));
  intent(id, 20, n.transition.exit.duration);
}

void Scene::reenter(NodeId id) {
  const auto s = slot(id);
  if (!s || nodes_[*s].phase != Phase::Present) return;
  const std::array<float, 1> zero{0.0F};
  set_now(*s, kPresence, kPresenceUnit, zero);
  reenter_from_look(*s);
}

void Scene::enter_now(NodeId id) {
  const auto s = slot(id);
  if (s && nodes_[*s].phase == Phase::Entering) show_now(*s);
}

void Scene::land_waiting(NodeId id) {
  note(id, "land_waiting", false);
  const auto s = slot(id);
  if (!s || nodes_[*s].phase != Phase::Entering || !valid(nodes_[*s], kPresence)) return;
  const auto t = sample_presence(nodes_[*s]);
  if (t && *t < 0.001F) show_now(*s);
}

void Scene::hold_leaving(NodeId id) {
  const auto s = slot(id);
  if (!s) return;
  // A new presence generation with no exit track: no frame ends this exit.
  Node& n = nodes_[*s];
  ++n.presence_generation;
  set_phase(*s, Phase::Leaving);
  ++departures_;
  n.exit_generation = n.presence_generation;
  mark(*s);
}

}  // namespace kivra_motion::scene
