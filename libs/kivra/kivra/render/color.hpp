#pragma once
// A colour in linear light, not premultiplied: the form every part of the element tree stores.

namespace kivra::color {

struct Color {
  float r = 0.0F;
  float g = 0.0F;
  float b = 0.0F;
  float a = 0.0F;

  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace kivra::color
