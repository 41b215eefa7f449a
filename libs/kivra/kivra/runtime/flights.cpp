#include "kivra/runtime/flights.hpp"

#include <algorithm>
#include <cmath>

#include "kivra_motion/scene.hpp"
#include "kivra_motion/scene_props.hpp"

namespace kivra::runtime::flights {

namespace {

constexpr kivra_motion::props::PropId kTravel{11};

std::optional<Pair> travel_of(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node) {
  if (!scene.contains(node)) return std::nullopt;
  return scene.value<Pair>(node, kTravel);
}

Lead lead_of(const kivra_motion::scene::Scene& scene, const Launched& r) {
  const Pair e = travel_of(scene, r.node).value_or(Pair{1.0F, 1.0F});
  const Pair slope = scene.store.velocity(r.node, kTravel).value_or(Pair{});
  Lead l;
  for (int k = 0; k < 2; ++k) {
    l.offset[k] = (1.0F - e[k]) * (r.start[k] - r.last[k]);
    l.velocity[k] = slope[k] * (r.last[k] - r.start[k]) + e[k] * r.velocity[k];
  }
  return l;
}

}  // namespace

Launched* Launches::find(kivra_motion::props::NodeId node) {
  const auto at = std::ranges::find_if(launched, [&](const Launched& r) { return r.node == node; });
  return at == launched.end() ? nullptr : &*at;
}

Pair Launches::offset_fix(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node, Pair position,
                          std::uint64_t frame) {
  Launched* r = find(node);
  if (r == nullptr) return {};
  const double now = scene.store.time();
  // A second fix in the same pass at the same time measures nothing.
  if (r->has_fix && r->frame == frame && now > r->fixed_at) {
    const auto dt = static_cast<float>(now - r->fixed_at);
    r->velocity = {(position[0] - r->last[0]) / dt, (position[1] - r->last[1]) / dt};
  }
  r->has_fix = true;
  r->last = position;
  r->fixed_at = now;
  r->frame = frame;
  const auto travel = travel_of(scene, node);
  if (!travel) return {};
  return {(1.0F - (*travel)[0]) * (r->start[0] - position[0]), (1.0F - (*travel)[1]) * (r->start[1] - position[1])};
}

Lead Launches::lead(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node) const {
  const auto at = std::ranges::find_if(launched, [&](const Launched& r) { return r.node == node; });
  return at == launched.end() ? Lead{} : lead_of(scene, *at);
}

Lead Launches::restart(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node) {
  Launched* r = find(node);
  if (r == nullptr) return {};
  const Lead l = lead_of(scene, *r);
  if (r->has_fix) {
    const auto travel = travel_of(scene, node);
    for (int k = 0; k < 2; ++k) {
      const float rest = travel ? 1.0F - (*travel)[k] : 0.0F;
      // What is left of the older carried offset shrinks with the travel it had still to go.
      const float kept = r->carried_span[k] > 0.0001F ? r->carried[k] * std::clamp(rest / r->carried_span[k], 0.0F, 1.0F)
                                                      : 0.0F;
      r->carried[k] = l.offset[k] + kept;
      r->carried_span[k] = rest;
    }
    r->start = r->last;
  }
  return l;
}

bool Launches::settled(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node, float threshold) const {
  const auto path = scene.path_lead(node);
  if (!path) return false;
  Pair offset{(*path)[0], (*path)[1]};
  Pair velocity{(*path)[2], (*path)[3]};
  const auto at = std::ranges::find_if(launched, [&](const Launched& r) { return r.node == node; });
  if (at != launched.end()) {
    const Lead l = lead_of(scene, *at);
    for (int k = 0; k < 2; ++k) {
      offset[k] += l.offset[k];
      velocity[k] += l.velocity[k] - at->velocity[k];
    }
  }
  for (int k = 0; k < 2; ++k) {
    if (!(std::fabs(offset[k]) <= threshold) || !(std::fabs(velocity[k] / 60.0F) <= threshold)) return false;
  }
  return true;
}

}  // namespace kivra::runtime::flights
