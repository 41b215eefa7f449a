#pragma once
// The layer a turned subtree is painted into; the turns themselves are nodes/turn.hpp's.

#include <cstdint>
#include <vector>

#include "kivra/render/instance.hpp"
#include "kivra/runtime/nodes/turn.hpp"

namespace kivra::runtime::paint {
struct Scope;
}

namespace kivra::runtime::turn {

// Opens the layer of a turned subtree whose box is `rect` (x, y, width, height). A bounded clip
// is first carried by a plain layer, since the turned layer's own clip lies in its turned space;
// the turned layer then clips to the node's `own_clip` when it clips its children. Each pushes
// its scope; `clip` becomes what the subtree is clipped to inside.
void open_turned_layer(std::vector<render::Instance>& draws, std::vector<paint::Scope>& scopes, std::uint32_t node,
                       const render::Vec4& rect, float angle, const render::Vec4& pivot_and_unused,
                       render::Vec4& clip, const render::Vec4& own_clip);

}  // namespace kivra::runtime::turn
