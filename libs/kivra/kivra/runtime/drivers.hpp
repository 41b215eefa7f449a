#pragma once
// The commit's animate-from operations on the motion scene: a scalar or colour property moves
// from a known start to a new value with the element's own motion spec or its spring timing,
// and a property that need not move gets no track.

#include <cstdint>
#include <optional>

#include "kivra/render/color.hpp"
#include "kivra_motion/curve.hpp"
#include "kivra_motion/props.hpp"

namespace kivra_motion::scene {
class Scene;
}

namespace kivra::runtime::drivers {

// "scale" from 1 and "rotation" from 0: `start` seeds a property that has no track yet.
void animate_from(kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId id, std::uint16_t prop,
                  std::uint8_t unit, bool snap, const std::optional<kivra_motion::curve::Anim>& own, float target,
                  float start, float duration, float bounce);
// A colour property: created only when it must move, until then paint shows the style's colour.
void animate_color_from(kivra_motion::scene::Scene& scene, kivra_motion::props::NodeId id, std::uint16_t prop,
                        const std::optional<color::Color>& start, const color::Color& target, bool snap, float duration,
                        float bounce);

}  // namespace kivra::runtime::drivers
