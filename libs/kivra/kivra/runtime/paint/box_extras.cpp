#include "kivra/runtime/paint/box_extras.hpp"

#include <algorithm>
#include <cmath>

namespace kivra::runtime::box_extras {

namespace {
render::Instance over_box(const Box& box, float kind) {
  render::Instance out;
  out.rect = box.rect;
  out.radii = box.radii;
  out.params = {0.0F, kind, 0.0F, 1.0F};
  out.clip = box.clip;
  out.fade = box.fade;
  return out;
}
}  // namespace

render::Instance inset_shadow(const Box& box, const el::Shadow& shadow, const render::Vec4& colour) {
  render::Instance out = over_box(box, 3.0F);
  out.fill = colour;
  out.params[0] = shadow.spread * box.length_scale;
  out.params[2] = std::max(0.5F, box.blur_scale * shadow.blur * 0.5F);
  out.uv = {shadow.x * box.length_scale, shadow.y * box.length_scale, 0.0F, 0.0F};
  return out;
}

render::Instance dashed_border(const Box& box, float width, const render::Vec4& top, const render::Vec4& bottom,
                               float dash, float gap) {
  render::Instance out = over_box(box, 10.0F);
  out.fill = top;
  out.border = bottom;
  out.params[0] = width;
  out.uv = {dash * box.length_scale, gap * box.length_scale, 0.0F, 0.0F};
  return out;
}

void push_gradient(std::vector<render::Instance>& out, const Box& box, const el::visual::Gradient& gradient,
                   const std::vector<render::Vec4>& stops) {
  if (stops.empty()) return;
  render::Vec4 uv{};
  const float w = box.rect[2];
  const float h = box.rect[3];
  if (gradient.kind == el::visual::Gradient::Kind::Radial) {
    // From the centre out to the box's sides.
    uv = {w * 0.5F, h * 0.5F, std::max(w * 0.5F, 1e-3F), std::max(h * 0.5F, 1e-3F)};
  } else {
    // t runs 0 to 1 across the box along the direction: the direction over the box's extent on it.
    const float dx = std::cos(gradient.angle);
    const float dy = std::sin(gradient.angle);
    const float extent = std::max(std::fabs(w * dx) + std::fabs(h * dy), 1e-3F);
    uv = {dx / extent, dy / extent, 0.0F, 0.0F};
  }
  const std::size_t segments = stops.size() > 1 ? stops.size() - 1 : 1;
  for (std::size_t i = 0; i < segments; ++i) {
    render::Instance seg = over_box(box, 11.0F);
    seg.fill = stops[i];
    seg.border = stops[std::min(i + 1, stops.size() - 1)];
    const float t0 = static_cast<float>(i) / static_cast<float>(segments);
    const float t1 = static_cast<float>(i + 1) / static_cast<float>(segments);
    // A segment after the first starts open (its start belongs to the one before); one before the
    // last ends open.
    seg.params[0] = i > 0 ? t0 + 2.0F : t0;
    seg.params[3] = i + 1 < segments ? t1 + 2.0F : t1;
    seg.uv = uv;
    out.push_back(seg);
  }
}

}  // namespace kivra::runtime::box_extras
