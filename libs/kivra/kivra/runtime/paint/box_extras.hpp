#pragma once
// The extras a box draws besides its fill and border: inset shadows, a dashed border and angled or
// radial gradients, each as draw records over the box. Pure builders, tested as tables.

#include <vector>

#include "kivra/el/shadow.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/render/instance.hpp"

namespace kivra::runtime::box_extras {

// The box the extras lie over, in device pixels.
struct Box {
  render::Vec4 rect{};   // x, y, width, height
  render::Vec4 radii{};
  float length_scale = 1.0F;  // points to device pixels under the node's zoom (s × z)
  float blur_scale = 1.0F;    // s
  render::Vec4 clip = render::kNoClip;
  std::array<std::uint32_t, 4> fade{};
};

// One inset shadow (kind 3) in its premultiplied colour: lit inside the box, moved by the offset
// and shrunk by the spread, softened by max(0.5, s × blur × 0.5).
render::Instance inset_shadow(const Box& box, const el::Shadow& shadow, const render::Vec4& colour);

// The dashed border (kind 10): a ring of `width` device pixels from `top` to `bottom`, dashes and
// gaps in points.
render::Instance dashed_border(const Box& box, float width, const render::Vec4& top, const render::Vec4& bottom,
                               float dash, float gap);

// The gradient's stop segments (kind 11), one per pair of neighbouring stops in their premultiplied
// colours; the ends shared by two segments are open on one side so that no pixel is covered twice.
void push_gradient(std::vector<render::Instance>& out, const Box& box, const el::visual::Gradient& gradient,
                   const std::vector<render::Vec4>& stops);

}  // namespace kivra::runtime::box_extras
