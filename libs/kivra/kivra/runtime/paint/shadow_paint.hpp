#pragma once
// One outer shadow of a box: blurred, a hard-edged copy moved by its offset, or a solid band of
// its spread around the box.

#include <vector>

#include "kivra/el/shadow.hpp"
#include "kivra/render/instance.hpp"

namespace kivra::runtime::shadow_paint {

// The box that casts the shadow, in device pixels.
struct ShadowCaster {
  render::Vec4 rect{};   // x, y, width, height
  render::Vec4 radii{};  // the corner radii that shape the shadow
  float length_scale = 1.0F;  // multiplies offset and spread
  float blur_scale = 1.0F;    // multiplies blur
  float opacity = 1.0F;
  render::Vec4 clip = render::kNoClip;
  render::Vec4 fade{};
  bool srgb = false;
};

// Appends nothing or one instance; `color` is linear RGBA.
void push_shadow(std::vector<render::Instance>& out, const el::Shadow& shadow, const render::Vec4& color,
                 const ShadowCaster& caster);

}  // namespace kivra::runtime::shadow_paint
