#include "kivra/runtime/paint/turn.hpp"

#include "kivra/runtime/paint/paint.hpp"

namespace kivra::runtime::turn {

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
