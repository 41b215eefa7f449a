#pragma once
// A colour in linear light, not premultiplied: the form every part of the element tree stores.
// Colours are written as sRGB hexadecimal text, built from OKLCH coordinates, and animate in
// premultiplied OKLab lanes so that a fade keeps its hue.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivra::color {

struct Color {
  float r = 0.0F;
  float g = 0.0F;
  float b = 0.0F;
  float a = 0.0F;

  // "#rrggbbaa" in lower case, the channels sRGB-encoded; alpha is always written.
  std::string hex() const;

  friend bool operator==(const Color&, const Color&) = default;
};

// "#rgb", "#rrggbb" or "#rrggbbaa" in either case; anything else (blanks included) gives none.
std::optional<Color> hex(std::string_view text);
// OKLCH with the hue in degrees; red, green and blue are clamped to 0..1 one by one.
Color oklch(float lightness, float chroma, float hue);
Color oklcha(float lightness, float chroma, float hue, float alpha);

}  // namespace kivra::color

namespace kivra_motion::value {
template <class T>
struct Animatable;

// A colour's four lanes: OKLab premultiplied by alpha, then alpha.
template <>
struct Animatable<kivra::color::Color> {
  static constexpr std::size_t lanes = 4;
  static void write_lanes(const kivra::color::Color& c, std::span<float> out);
  static kivra::color::Color read_lanes(std::span<const float> in);
};
}  // namespace kivra_motion::value
