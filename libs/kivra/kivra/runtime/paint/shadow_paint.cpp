#include "kivra/runtime/paint/shadow_paint.hpp"

#include <algorithm>

#include "kivra/runtime/paint/bands.hpp"
#include "kivra/runtime/paint/primitives.hpp"

namespace kivra::runtime::shadow_paint {

void push_shadow(std::vector<render::Instance>& out, const el::Shadow& shadow, const render::Vec4& color,
                 const ShadowCaster& caster) {
  const float e = shadow.spread * caster.length_scale;
  const float dx = shadow.x * caster.length_scale;
  const float dy = shadow.y * caster.length_scale;
  render::Instance record;
  record.rect = {caster.rect[0] + dx - e, caster.rect[1] + dy - e, caster.rect[2] + 2.0F * e, caster.rect[3] + 2.0F * e};
  for (std::size_t i = 0; i < 4; ++i) record.radii[i] = caster.radii[i] > 0.0F ? std::max(caster.radii[i] + e, 0.0F) : 0.0F;
  const render::Vec4 c = blend::premul(color, caster.srgb, caster.opacity);
  record.clip = caster.clip;
  record.fade = render::pack_fade(caster.fade, caster.clip, caster.clip);
  const bool moved = shadow.x != 0.0F || shadow.y != 0.0F;
  if (shadow.blur > 0.0F || (caster.cut_out != 0 && moved)) {
    const float sigma = std::max(shadow.blur * caster.blur_scale * 0.5F, 0.5F);
    record.fill = c;
    record.params = {0.0F, 1.0F, sigma, 1.0F};
    if (caster.cut_out != 0) {
      // The box itself, relative to the shadow's rect, stays clear.
      record.uv = {e - dx, e - dy, caster.rect[2], caster.rect[3]};
      record.radii[3] = caster.cut_out_radius;
    }
    if (!caster.banded) {
      out.push_back(record);
      return;
    }
    const float k = bands::corner_extent(caster.box_radii) + 1.0F;
    const render::Vec4 inner{e - dx + k, e - dy + k, e - dx + caster.rect[2] - k, e - dy + caster.rect[3] - k};
    bands::push_banded(out, record, inner, 3.0F * sigma + 1.0F);
    return;
  }
  if (moved) {
    // Without blur: a hard copy of the box, moved and grown.
    record.fill = c;
    record.params = {0.0F, 0.0F, 0.0F, 1.0F};
  } else if (e > 0.0F) {
    // In place: a solid band of the spread's width around the box.
    record.border = c;
    record.params = {e, 0.0F, 0.0F, 1.0F};
  } else {
    return;
  }
  out.push_back(record);
}

}  // namespace kivra::runtime::shadow_paint
