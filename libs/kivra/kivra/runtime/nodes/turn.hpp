#pragma once
// Turns: a rotated subtree is painted unturned into a layer the renderer composites turned about
// a pivot. A turn maps points of the layer's own space to the window; nested turns compose.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kivra/render/instance.hpp"
#include "kivra/runtime/nodes/types.hpp"

namespace kivra::runtime::turn {

// A 2 x 2 matrix (columns a b and c d) and a translation, with what the turned layer covers.
struct Turn {
  float a = 1.0F;
  float b = 0.0F;
  float c = 0.0F;
  float d = 1.0F;
  float tx = 0.0F;
  float ty = 0.0F;
  render::Vec4 area{};              // the turned node's painted box: x, y, width, height
  render::Vec4 clip = render::kNoClip;  // what clips the layer, in window pixels
  float pivot_x = 0.0F;
  float pivot_y = 0.0F;
  float angle = 0.0F;

  // A rotation by `angle` radians about (px, py).
  static Turn about(float angle, float px, float py);
  // This turn applied inside `outer`: the matrices compose, and this turn's clip, seen through
  // `outer`, narrows the outer clip (an unbounded clip stays unbounded).
  Turn after(const Turn& outer) const;
  // The axis-aligned box (x0, y0, x1, y1) of the four corners of `box` under this turn.
  render::Vec4 bbox(const render::Vec4& box) const;
  // A window point taken back into the turned node's own space.
  std::array<float, 2> unturned(float x, float y) const;
};

// What a turned node's layer opens over: its box, pivot and the clip in force there.
struct TurnSource {
  render::Vec4 area{};
  float pivot_x = 0.0F;
  float pivot_y = 0.0F;
  render::Vec4 clip = render::kNoClip;
};

// The turn in force inside a node and its reference (0 none, n the n-th entry of `turns`):
// the parent's when the node is not rotated, else its own rotation after the parent's,
// appended to the list.
std::pair<std::optional<Turn>, std::uint32_t> compose_turn(std::vector<Turn>& turns, std::uint32_t parent,
                                                           std::optional<float> rotation, const TurnSource& source);
// A node's clip in window pixels, through its turn; unbounded without a node.
render::Vec4 screen_clip_of(std::optional<std::uint32_t> node, std::span<const types::Inh> inherited,
                            std::span<const Turn> turns);

}  // namespace kivra::runtime::turn
