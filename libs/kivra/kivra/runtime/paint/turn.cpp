#include "kivra/runtime/paint/turn.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "kivra/runtime/paint/paint.hpp"

namespace kivra::runtime::turn {

Turn Turn::about(float angle, float px, float py) {
  const float co = std::cos(angle);
  const float si = std::sin(angle);
  return {co, si, -si, co, px - co * px + si * py, py - si * px - co * py};
}

Turn Turn::after(const Turn& o) const {
  return {o.a * a + o.c * b, o.b * a + o.d * b, o.a * c + o.c * d, o.b * c + o.d * d, o.a * tx + o.c * ty + o.tx,
          o.b * tx + o.d * ty + o.ty};
}

render::Vec4 Turn::bbox(const render::Vec4& box) const {
  render::Vec4 out{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                   std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
  for (const auto& [x, y] : {std::array{box[0], box[1]}, std::array{box[2], box[1]}, std::array{box[0], box[3]},
                             std::array{box[2], box[3]}}) {
    const float u = a * x + c * y + tx;
    const float v = b * x + d * y + ty;
    out = {std::min(out[0], u), std::min(out[1], v), std::max(out[2], u), std::max(out[3], v)};
  }
  return out;
}

void open_turned_layer(std::vector<render::Instance>& draws, std::vector<paint::Scope>& scopes, std::uint32_t node,
                       const render::Vec4& rect, float angle, const render::Vec4& pivot, render::Vec4& clip,
                       const render::Vec4& own_clip) {
  if (clip != render::kNoClip) {
    scopes.push_back(paint::Scope{node, draws.size()});
    draws.push_back(render::Instance::begin_layer(rect, clip, render::LayerStyle{}));
  }
  render::Instance turned = render::Instance::begin_layer(rect, own_clip, render::LayerStyle{});
  turned.border = {0.0F, angle, pivot[0], pivot[1]};
  scopes.push_back(paint::Scope{node, draws.size()});
  draws.push_back(turned);
  clip = own_clip;
}

}  // namespace kivra::runtime::turn
