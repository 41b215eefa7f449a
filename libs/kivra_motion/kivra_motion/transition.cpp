#include "kivra_motion/transition.hpp"

#include <cmath>

namespace kivra_motion::transition {

namespace {

// The larger blur; a side that is not a number does not count.
float larger(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}

PresencePose combine(const PresencePose& a, const PresencePose& b) {
  PresencePose out;
  const PresencePose& edge = a.edge_kind != 255 ? a : b;
  out.edge_feather = edge.edge_feather;
  out.edge_kind = edge.edge_kind;
  out.opacity = a.opacity * b.opacity;
  out.scale = a.scale * b.scale;
  out.factor = a.factor * b.factor;
  // A scale that changes nothing has no origin worth keeping.
  out.scale_origin = a.scale != 1.0F ? a.scale_origin : b.scale_origin;
  for (int i = 0; i < 2; ++i) {
    out.offset[i] = a.offset[i] + b.offset[i];
    out.fraction[i] = a.fraction[i] + b.fraction[i];
  }
  out.blur = larger(a.blur, b.blur);
  out.wide_scale = a.wide_scale || b.wide_scale;
  return out;
}

}  // namespace

Transition Transition::combined(const Transition& first, const Transition& second) {
  Transition out = first;
  out.enter_pose = combine(first.enter_pose, second.enter_pose);
  out.exit_pose = combine(first.exit_pose, second.exit_pose);
  return out;
}

}  // namespace kivra_motion::transition
