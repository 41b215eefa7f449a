#include "kivra_motion/transition.hpp"

namespace kivra_motion::transition {

namespace {
Presence combine(const Presence& a, const Presence& b) {
  Presence out = a;
  out.opacity = a.opacity * b.opacity;
  out.scale = a.scale * b.scale;
  out.offset_x = a.offset_x + b.offset_x;
  out.offset_y = a.offset_y + b.offset_y;
  return out;
}
}  // namespace

Transition Transition::combined(const Transition& a, const Transition& b) {
  Transition out = a;
  out.enter = combine(a.enter, b.enter);
  out.exit = combine(a.exit, b.exit);
  return out;
}

}  // namespace kivra_motion::transition
