#pragma once
// One box shadow of an element.

#include "kivra/render/color.hpp"

namespace kivra::el {

struct Shadow {
  float x = 0.0F;
  float y = 0.0F;
  float blur = 0.0F;
  float spread = 0.0F;
  color::Color color;
  bool inset = false;
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

}  // namespace kivra::el
