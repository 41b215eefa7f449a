#pragma once
// One outer shadow of a box: blurred (banded when large), a hard-edged copy moved by its offset,
// or a solid band of its spread around the box.

#include <cstdint>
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
  // Over a system material the blurred shadow leaves the box's inside clear, so that the
  // material shows through.
  std::uint32_t cut_out = 0;
  float cut_out_radius = 0.0F;   // negative: continuous corner
  render::Vec4 box_radii{};      // the box's own radii, negative for continuous corners
  bool banded = false;           // a blurred shadow may be split into edge bands
};

// Appends nothing, one instance or four bands; `color` is linear RGBA.
void push_shadow(std::vector<render::Instance>& out, const el::Shadow& shadow, const render::Vec4& color,
                 const ShadowCaster& caster);

}  // namespace kivra::runtime::shadow_paint
