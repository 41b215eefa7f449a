#pragma once
// The keycaps scene: what the keycaps overlay shows over a recorded window, drawn by a Kivra
// runtime of its own. The caps sit in a row 24 points in from the chosen corner or edge; a press
// ripple is a ring that widens and fades where the pointer pressed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::overlay::keycaps {

struct ShownCap {
  std::string label;
  std::uint32_t count = 1;  // shown as "×N" after the label from 2 on
  friend bool operator==(const ShownCap&, const ShownCap&) = default;
};

struct Ripple {
  float x = 0.0F;  // points
  float y = 0.0F;
  float age = 0.0F;  // 0 at the press, 1 when it has gone
  std::uint8_t style = 0;  // one of six colours, in turn
  friend bool operator==(const Ripple&, const Ripple&) = default;
};

struct Scene {
  std::vector<ShownCap> caps;
  std::vector<Ripple> ripples;
  // 0 top left, 1 top centre, 2 top right, 3 bottom left, 4 bottom centre, anything else bottom
  // right.
  std::uint8_t position = 3;
  bool dark = true;  // dark caps with light labels
  friend bool operator==(const Scene&, const Scene&) = default;
};

// A cap's label from its pieces: the present ones in order; none present gives an empty text.
std::string join_label(const std::vector<std::optional<std::string>>& pieces);

// The scene's element tree: a full-size root holding the caps' row and the ripples.
el::El view(Scene& scene);

// The runtime that draws the scene over a window of `width` × `height` points at `scale`.
runtime::Runtime<Scene> make_runtime(Scene initial, float scale, float width, float height);

}  // namespace kivra::overlay::keycaps
