#pragma once
// Turns: a rotated subtree is painted unturned into a layer the renderer composites turned about
// a pivot. A turn maps points of the layer's own space to the window; nested turns compose.

#include <cstdint>
#include <vector>

#include "kivra/render/instance.hpp"

namespace kivra::runtime::paint {
struct Scope;
}

namespace kivra::runtime::turn {

// A 2 x 2 matrix (columns a b and c d) and a translation.
struct Turn {
  float a = 1.0F;
  float b = 0.0F;
  float c = 0.0F;
  float d = 1.0F;
  float tx = 0.0F;
  float ty = 0.0F;

  // A rotation by `angle` radians about (px, py).
  static Turn about(float angle, float px, float py);
  // This turn applied inside `outer`.
  Turn after(const Turn& outer) const;
  // The axis-aligned box (x0, y0, x1, y1) of the four corners of `box` under this turn.
  render::Vec4 bbox(const render::Vec4& box) const;
};

// Opens the layer of a turned subtree whose box is `rect` (x, y, width, height). A bounded clip
// is first carried by a plain layer, since the turned layer's own clip lies in its turned space;
// the turned layer then clips to the node's `own_clip` when it clips its children. Each pushes
// its scope; `clip` becomes what the subtree is clipped to inside.
void open_turned_layer(std::vector<render::Instance>& draws, std::vector<paint::Scope>& scopes, std::uint32_t node,
                       const render::Vec4& rect, float angle, const render::Vec4& pivot_and_unused,
                       render::Vec4& clip, const render::Vec4& own_clip);

}  // namespace kivra::runtime::turn
