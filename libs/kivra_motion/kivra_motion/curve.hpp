#pragma once
// A motion request as the animation store takes it: how the lanes move, from which velocity,
// after which delay, blended how, and the completion token reported when it ends.

#include <cstdint>
#include <optional>

#include "kivra_motion/layer.hpp"

namespace kivra_motion::curve {

struct Anim {
  // 0 keeps the lane's current velocity, 1 starts from rest, 2 starts with `velocity`. All ones
  // marks a stored request that is absent.
  std::uint32_t velocity_mode = 0;
  float velocity = 0.0F;
  layer::Layer layer = spring::Spring{0.35F, 0.0F};
  std::uint64_t token = 0;  // 0: none
  float delay = 0.0F;       // seconds
  std::uint8_t blend = 0;   // 0 by layer, 1 replace, 2 additive

  static constexpr std::uint32_t kAbsent = ~0U;
  static Anim absent() {
    Anim a;
    a.velocity_mode = kAbsent;
    return a;
  }
  std::optional<Anim> get() const { return velocity_mode == kAbsent ? std::nullopt : std::optional<Anim>(*this); }
};

}  // namespace kivra_motion::curve
