#include "kivra_motion/sequence.hpp"

#include <algorithm>
#include <cmath>

#include "base/panic.hpp"

namespace kivra_motion::sequence {

Sequence Sequence::new_(std::span<const Keyframe> keyframes) {
  if (keyframes.size() < 2 || keyframes[0].time != 0.0) base::fatal("keyframes need at least two poses, starting at zero");
  for (std::size_t i = 1; i < keyframes.size(); ++i) {
    const double t = keyframes[i].time;
    if (!std::isfinite(t) || !(t > keyframes[i - 1].time)) base::fatal("keyframe times must increase");
  }
  for (const Keyframe& k : keyframes) {
    if (!std::isfinite(k.opacity) || !std::isfinite(k.scale) || !(k.scale >= 0.0F)) base::fatal("invalid keyframe pose");
  }
  return Sequence{keyframes, 0.0};
}

Keyframe Sequence::sample(double t) const {
  if (t <= 0.0) return keyframes.front();
  const Keyframe& last = keyframes.back();
  if (!(t < last.time)) return last;
  std::size_t i = 1;
  while (!(t < keyframes[i].time)) ++i;
  const Keyframe& j = keyframes[i - 1];
  const Keyframe& k = keyframes[i];
  const double u = (t - j.time) / (k.time - j.time);
  const float e = easing::eval(k.easing, static_cast<float>(u)).first;
  return Keyframe{k.easing, t, j.opacity + e * (k.opacity - j.opacity), std::fmax(j.scale + e * (k.scale - j.scale), 0.0F)};
}

bool operator==(const Keyframe& a, const Keyframe& b) {
  return a.time == b.time && a.opacity == b.opacity && a.scale == b.scale && a.easing == b.easing;
}

bool operator==(const Sequence& a, const Sequence& b) {
  return a.delay == b.delay && std::ranges::equal(a.keyframes, b.keyframes);
}

}  // namespace kivra_motion::sequence
