#include "kivra/runtime/motion/flights.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "kivra_motion/scene.hpp"
#include "kivra_motion/scene_props.hpp"

namespace kivra::runtime::flights {

namespace {

constexpr kivra_motion::props::PropId kTravel{11};

// The flight's progress per axis; none while the scene runs no travel for the node.
std::optional<Pair> progress_of(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node) {
  if (!scene.contains(node)) return std::nullopt;
  return scene.value<Pair>(node, kTravel);
}

// The displacement of the record now, and the visual velocity of the element it displaces.
Lead displacement(const kivra_motion::scene::Scene& scene, const Launched& r) {
  if (r.sampled == 0) return {};
  const Pair p = progress_of(scene, r.node).value_or(Pair{1.0F, 1.0F});
  const Pair rate = scene.store.velocity(r.node, kTravel).value_or(Pair{});
  Lead l;
  for (int k = 0; k < 2; ++k) {
    l.offset[k] = (1.0F - p[k]) * (r.launch_shift[k] - r.last_shift[k]);
    l.velocity[k] = rate[k] * (r.last_shift[k] - r.launch_shift[k]) + p[k] * r.shift_velocity[k];
  }
  return l;
}

Pair carried_of(const kivra_motion::scene::Scene& scene, const Launched& r) {
  Pair out = displacement(scene, r).offset;
  const std::optional<Pair> p = progress_of(scene, r.node);
  for (int k = 0; k < 2; ++k) {
    if (!(r.carried_left[k] > 1e-4F)) continue;
    const float rest = p ? 1.0F - (*p)[k] : 0.0F;
    out[k] += r.carried_offset[k] * std::clamp(rest / r.carried_left[k], 0.0F, 1.0F);
  }
  return out;
}

const Launched* find_in(const std::vector<Launched>& list, kivra_motion::props::NodeId node) {
  const auto at = std::ranges::find(list, node, &Launched::node);
  return at == list.end() ? nullptr : &*at;
}

// The path lead plus the launch lead of one entry, none without a travel path.
std::optional<Lead> total_lead(const Flight& f, const Launches& launches, const kivra_motion::scene::Scene& scene) {
  const auto path = scene.path_lead(f.node);
  if (!path) return std::nullopt;
  const Lead own = launches.lead(scene, f.node);
  return Lead{{(*path)[0] + own.offset[0], (*path)[1] + own.offset[1]},
              {(*path)[2] + own.velocity[0], (*path)[3] + own.velocity[1]}};
}

bool within(const Lead& l, float epsilon) {
  const float offset = std::max(std::fabs(l.offset[0]), std::fabs(l.offset[1]));
  const float step = std::max(std::fabs(l.velocity[0]) / 60.0F, std::fabs(l.velocity[1]) / 60.0F);
  return offset <= epsilon && step <= epsilon;
}

float quarter_pixel(float pixel_scale) { return 0.25F / std::max(pixel_scale, 1.0F); }

}  // namespace

void register_flight(std::vector<Flight>& list, kivra_motion::props::NodeId node, std::array<float, 4> frame) {
  std::erase_if(list, [&](const Flight& f) { return f.node == node; });
  list.push_back(Flight{node, frame});
}

bool has_flight(std::span<const Flight> list, kivra_motion::props::NodeId node) {
  return std::ranges::any_of(list, [&](const Flight& f) { return f.node == node; });
}

Launched* Launches::find(kivra_motion::props::NodeId node) {
  const auto at = std::ranges::find(launched, node, &Launched::node);
  return at == launched.end() ? nullptr : &*at;
}

void Launches::keep(std::span<const Flight> flights) {
  std::erase_if(launched, [&](const Launched& r) { return !has_flight(flights, r.node); });
}

bool Launches::flying(kivra_motion::props::NodeId node) const { return find_in(launched, node) != nullptr; }

Lead Launches::lead(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node) const {
  const Launched* r = find_in(launched, node);
  if (r == nullptr) return {};
  Lead l = displacement(scene, *r);
  for (int k = 0; k < 2; ++k) l.velocity[k] -= r->shift_velocity[k];
  return l;
}

Pair Launches::carried(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node) const {
  const Launched* r = find_in(launched, node);
  return r == nullptr ? Pair{} : carried_of(scene, *r);
}

Pair Launches::offset_fix(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node, Pair shift,
                          std::uint64_t generation) {
  Launched* r = find(node);
  if (r == nullptr) return {};
  const double now = scene.store.time();
  // Samples of another arena, or a second one at the same time, measure nothing.
  if (r->sampled != 0 && r->sample_generation == generation && now > r->sampled_at) {
    const auto dt = static_cast<float>(now - r->sampled_at);
    r->shift_velocity = {(shift[0] - r->last_shift[0]) / dt, (shift[1] - r->last_shift[1]) / dt};
  }
  r->sampled = 1;
  r->last_shift = shift;
  r->sampled_at = now;
  r->sample_generation = generation;
  const auto p = progress_of(scene, node);
  if (!p) return {};
  return {(1.0F - (*p)[0]) * (r->launch_shift[0] - shift[0]), (1.0F - (*p)[1]) * (r->launch_shift[1] - shift[1])};
}

Lead Launches::restart(const kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId node) {
  Launched* r = find(node);
  if (r == nullptr) return {};
  const Lead before = displacement(scene, *r);
  if (r->sampled == 1) {
    r->carried_offset = carried_of(scene, *r);
    const auto p = progress_of(scene, node);
    r->carried_left = p ? Pair{1.0F - (*p)[0], 1.0F - (*p)[1]} : Pair{};
    r->launch_shift = r->last_shift;
  }
  return before;
}

std::vector<kivra_motion::props::NodeId> landed(std::span<const Flight> flights, const Launches& launches,
                                                const kivra_motion::scene::Scene& scene, float pixel_scale) {
  std::vector<kivra_motion::props::NodeId> out;
  const float epsilon = quarter_pixel(pixel_scale);
  for (const Flight& f : flights) {
    const auto lead = total_lead(f, launches, scene);
    if (lead && within(*lead, epsilon)) out.push_back(f.node);
  }
  return out;
}

bool any_in_air(std::span<const Flight> flights, const Launches& launches, const kivra_motion::scene::Scene& scene,
                float pixel_scale) {
  const float epsilon = quarter_pixel(pixel_scale);
  return std::ranges::any_of(flights, [&](const Flight& f) {
    const auto lead = total_lead(f, launches, scene);
    return lead && !within(*lead, epsilon);
  });
}

}  // namespace kivra::runtime::flights
