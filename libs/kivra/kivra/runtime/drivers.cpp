#include "kivra/runtime/drivers.hpp"

#include "kivra/render/color_scene.hpp"
#include "kivra_motion/scene.hpp"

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
