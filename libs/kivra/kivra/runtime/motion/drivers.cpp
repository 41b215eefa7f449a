#include "kivra/runtime/motion/drivers.hpp"

#include <algorithm>
#include <cmath>

#include "kivra/render/color_scene.hpp"
#include "kivra_motion/scene.hpp"
#include "kivra_motion/scene_props.hpp"

namespace kivra::runtime::drivers {

namespace {
constexpr std::uint8_t kColourUnit = 5;
}  // namespace

void animate_from(kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId id, std::uint16_t prop,
                  std::uint8_t unit, bool snap, const std::optional<kivra_motion::curve::Anim>& own, float target,
                  float start, float duration, float bounce) {
  const kivra_motion::props::PropId property{prop};
  if (snap) {
    scene.set(id, property, unit, target);
    return;
  }
  if (const std::optional<float> latest = scene.store.latest<float>(id, property); latest && *latest == target) return;
  if (!scene.store.find(id, property)) scene.set(id, property, unit, start);
  scene.animate(id, property, unit, own ? *own : kivra_motion::scene::spring_spec(duration, bounce), target);
}

void animate_color_from(kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId id, std::uint16_t prop,
                        const std::optional<color::Color>& start, const color::Color& target, bool snap, float duration,
                        float bounce) {
  const kivra_motion::props::PropId property{prop};
  const bool has = scene.store.find(id, property).has_value();
  const bool same = start && *start == target;
  if (same && (!snap || !has)) return;
  if (!has) {
    if (snap || !start) return;
    scene.set(id, property, kColourUnit, *start);
  }
  if (snap) {
    scene.set(id, property, kColourUnit, target);
  } else {
    scene.animate_prop(id, property, kColourUnit, target, duration, bounce);
  }
}

}  // namespace kivra::runtime::drivers

namespace kivra::runtime::drivers {

bool swap_settled(const ReuseLists& lists, kivra_motion::props::NodeId id, float swap_duration,
                  std::uint64_t layout_identity) {
  if (swap_duration < 0.0F) return true;
  if (lists.swaps == nullptr) return false;
  const auto at = lists.swaps->find(id);
  return at != lists.swaps->end() && at->second.pending == 0 && at->second.layout_identity == layout_identity;
}

bool still_for_reuse(const kivra_motion::scene::Scene& scene, const ReuseRecord& now, const ReuseRecord& before,
                     bool check_motion, const ReuseLists& lists) {
  if (now.id != before.id || now.box != before.box) return false;
  if (check_motion && scene.store.is_node_animating(now.id)) return false;
  const auto phase = scene.phase(now.id);
  if (!phase || phase->first != 1) return false;
  if (before.group_rest || now.cold_parts) return false;
  if (std::ranges::find(lists.travel_started, now.id) != lists.travel_started.end() ||
      std::ranges::find(lists.ratio_changed, now.id) != lists.ratio_changed.end()) {
    return false;
  }
  return !now.swap_duration || swap_settled(lists, now.id, *now.swap_duration, now.layout_identity);
}

}  // namespace kivra::runtime::drivers

namespace kivra::live {

namespace {

float conditioned(Lanes lanes, float v) {
  // A NaN passes the clamp unchanged, since comparisons with it fail; the non-negative driver
  // turns it into 0.
  if (lanes == Lanes::unit) return v < 0.0F ? 0.0F : (v > 1.0F ? 1.0F : v);
  if (lanes == Lanes::non_negative) return std::isnan(v) || v < 0.0F ? 0.0F : v;
  return v;
}

void set_lanes(kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId id, kivra_motion::props::PropId p,
               std::uint8_t unit, Lanes lanes, const std::array<float, 4>& v) {
  switch (lanes) {
    case Lanes::pair: scene.set(id, p, unit, std::array<float, 2>{v[0], v[1]}); break;
    case Lanes::colour: scene.set(id, p, unit, color::Color{v[0], v[1], v[2], v[3]}); break;
    default: scene.set(id, p, unit, conditioned(lanes, v[0])); break;
  }
}

void animate_lanes(kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId id, kivra_motion::props::PropId p,
                   std::uint8_t unit, Lanes lanes, const kivra_motion::curve::Anim& anim, const std::array<float, 4>& v) {
  switch (lanes) {
    case Lanes::pair: scene.animate(id, p, unit, anim, std::array<float, 2>{v[0], v[1]}); break;
    case Lanes::colour: scene.animate(id, p, unit, anim, color::Color{v[0], v[1], v[2], v[3]}); break;
    default: scene.animate(id, p, unit, anim, conditioned(lanes, v[0])); break;
  }
}

}  // namespace

void drive_scene_prop(kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId id, std::uint16_t prop,
                      std::uint8_t unit, Lanes lanes, std::optional<Timing>& timing, const std::optional<Timing>& second,
                      const Read& read) {
  const kivra_motion::props::PropId p{prop};
  const bool one_lane = lanes == Lanes::unit || lanes == Lanes::non_negative;
  switch (read.kind) {
    case Read::Kind::set: set_lanes(scene, id, p, unit, lanes, read.value); return;
    case Read::Kind::animate: {
      if (one_lane && second) {
        // Falls take the second timing.
        const float v = conditioned(lanes, read.value[0]);
        if (const auto shown = scene.value<float>(id, p); shown && v < *shown) timing = second;
      }
      if (timing) {
        animate_lanes(scene, id, p, unit, lanes, kivra_motion::scene::spring_spec(timing->duration, timing->bounce),
                      read.value);
      } else {
        set_lanes(scene, id, p, unit, lanes, read.value);
      }
      return;
    }
    case Read::Kind::pulse: {
      if (!timing) {
        set_lanes(scene, id, p, unit, lanes, read.value);
        return;
      }
      animate_lanes(scene, id, p, unit, lanes, kivra_motion::scene::spring_spec(timing->duration, timing->bounce),
                    read.first);
      const Timing& then = second ? *second : *timing;
      kivra_motion::curve::Anim anim = kivra_motion::scene::spring_spec(then.duration, then.bounce);
      anim.velocity_mode = 0;
      anim.token = 0;
      anim.blend = 0;
      // The second move starts once the delay has run, never in the same instant.
      anim.delay = std::max(static_cast<float>(read.delay), 0.0001F);
      animate_lanes(scene, id, p, unit, lanes, anim, read.value);
      return;
    }
  }
}

}  // namespace kivra::live
