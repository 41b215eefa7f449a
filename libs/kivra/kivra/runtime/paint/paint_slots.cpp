#include "kivra/runtime/paint/paint_slots.hpp"

#include <algorithm>

namespace kivra::runtime::paint_slots {

std::pair<bool, std::size_t> push_effect(std::vector<render::Instance>& out, const el::effect::EffectSlot& effect,
                                         std::uint32_t code, const SlotGeometry& at, float scale, float opacity) {
  render::Instance slot;
  slot.rect = at.rect;
  slot.radii = at.radii;
  slot.fill = {0.0F, 0.0F, 0.0F, 1.0F};
  slot.border = {static_cast<float>(code & 0xFFFFU), static_cast<float>(code >> 16U), 0.0F, 0.0F};
  slot.params = {effect.flag ? 1.0F : 0.0F, 12.0F, effect.amount * scale, scale};
  slot.uv = {effect.params[0], effect.params[1], effect.params[2], effect.params[3]};
  slot.clip = at.clip;
  slot.fade = at.fade;
  if (opacity >= 1.0F) {
    out.push_back(slot);
    return {false, out.size() - 1};
  }
  // A translucent node's effect composites at its opacity, inside a layer of its own.
  render::Instance opener;
  opener.rect = at.rect;
  opener.fill = {0.0F, 0.0F, 0.0F, std::max(opacity, 0.0F)};
  opener.params = {0.0F, 8.0F, 0.0F, 0.0F};
  opener.clip = at.clip;
  opener.fade = at.fade;
  out.push_back(opener);
  slot.clip = render::kNoClip;
  out.push_back(slot);
  render::Instance end;
  end.params = {0.0F, 9.0F, 0.0F, 0.0F};
  end.clip = {};
  out.push_back(end);
  return {true, out.size() - 2};
}

float push_backdrop_blur(std::vector<render::Instance>& out, const BackdropBox& box, const BackdropClip& clip,
                         const std::optional<RoundedClip>& rounded, float blur, float scale, float intensity) {
  render::Vec4 effective = clip.clip;
  bool keep_round = false;
  if (rounded) {
    effective = {std::max(clip.clip[0], rounded->rect[0]), std::max(clip.clip[1], rounded->rect[1]),
                 std::min(clip.clip[2], rounded->rect[2]), std::min(clip.clip[3], rounded->rect[3])};
    // The rounded corners hold only while that clip is the narrower one on every edge.
    keep_round = effective == rounded->rect;
  }
  render::Vec4 radii = box.radii;
  if (box.continuous) {
    for (float& r : radii) r = -r;
  }
  render::Instance blurred;
  blurred.rect = box.rect;
  blurred.radii = radii;
  blurred.fill = {0.0F, 0.0F, 0.0F, intensity};
  blurred.params = {blur * scale, 13.0F, 0.0F, scale};
  blurred.clip = effective;
  blurred.fade = render::pack_fade(clip.fade_widths, clip.fade_rect, effective);
  if (keep_round) blurred.fade[3] = render::pack_clip_radii(effective, rounded->radii);
  out.push_back(blurred);
  float largest = 0.0F;
  for (const float r : box.radii) largest = std::max(largest, r);
  const float radius = std::max(std::min(largest, std::min(box.rect[2], box.rect[3]) * 0.5F), 0.0F);
  return box.continuous ? -radius : radius;
}

}  // namespace kivra::runtime::paint_slots
