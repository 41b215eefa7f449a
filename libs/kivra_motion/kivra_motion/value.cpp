#include "kivra_motion/value.hpp"

#include <cmath>
#include <string>

#include "base/panic.hpp"

namespace kivra_motion::value {

namespace {

// Clamped to [0, 1]; a NaN channel stays NaN.
float unit(float c) { return c < 0.0F ? 0.0F : (c > 1.0F ? 1.0F : c); }

}  // namespace

void index_fault(std::size_t len, std::size_t index) {
  base::fatal("index out of bounds: the len is " + std::to_string(len) + " but the index is " + std::to_string(index));
}

void require_lanes(std::size_t have, std::size_t n, bool reading) {
  if (have >= n) return;
  if (reading) index_fault(have, n - 1);
  base::fatal("range end index " + std::to_string(n) + " out of range for slice of length " + std::to_string(have));
}

float srgb_decode(float c) { return c <= 0.04045F ? c / 12.92F : std::pow((c + 0.055F) / 1.055F, 2.4F); }

float srgb_encode(float c) { return c <= 0.0031308F ? 12.92F * c : 1.055F * std::pow(c, 0.41666666F) - 0.055F; }

std::array<float, 3> linear_to_oklab(float r, float g, float b) {
  const float l = std::cbrt(0.4122214708F * r + 0.5363325363F * g + 0.0514459929F * b);
  const float m = std::cbrt(0.2119034982F * r + 0.6806995451F * g + 0.1073969566F * b);
  const float s = std::cbrt(0.0883024619F * r + 0.2817188376F * g + 0.6299787005F * b);
  return {0.2104542553F * l + 0.7936177850F * m - 0.0040720468F * s,
          1.9779984951F * l - 2.4285922050F * m + 0.4505937099F * s,
          0.0259040371F * l + 0.7827717662F * m - 0.8086757660F * s};
}

std::array<float, 3> oklab_to_linear(float lum, float a, float b) {
  const float l0 = lum + 0.3963377774F * a + 0.2158037573F * b;
  const float m0 = lum - 0.1055613458F * a - 0.0638541728F * b;
  const float s0 = lum - 0.0894841775F * a - 1.2914855480F * b;
  const float l = l0 * l0 * l0;
  const float m = m0 * m0 * m0;
  const float s = s0 * s0 * s0;
  return {4.0767416621F * l - 3.3077115913F * m + 0.2309699292F * s,
          -1.2684380046F * l + 2.6097574011F * m - 0.3413193965F * s,
          -0.0041960863F * l - 0.7034186147F * m + 1.7076147010F * s};
}

std::array<float, 3> Color::to_oklab() const { return linear_to_oklab(srgb_decode(r), srgb_decode(g), srgb_decode(b)); }

void Animatable<Rect>::write_lanes(const Rect& v, std::span<float> out) {
  require_lanes(out.size(), 4, false);
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.x + v.width;
  out[3] = v.y + v.height;
}

Rect Animatable<Rect>::read_lanes(std::span<const float> in) {
  require_lanes(in.size(), 4, true);
  return {in[0], in[1], in[2] - in[0], in[3] - in[1]};
}

void Animatable<Corners>::write_lanes(const Corners& v, std::span<float> out) {
  require_lanes(out.size(), 4, false);
  for (std::size_t i = 0; i < 4; ++i) out[i] = v.radii[i];
}

Corners Animatable<Corners>::read_lanes(std::span<const float> in) {
  require_lanes(in.size(), 4, true);
  return {{in[0], in[1], in[2], in[3]}};
}

void Animatable<Color>::write_lanes(const Color& v, std::span<float> out) {
  require_lanes(out.size(), 4, false);
  const auto lab = v.to_oklab();
  out[0] = lab[0] * v.a;
  out[1] = lab[1] * v.a;
  out[2] = lab[2] * v.a;
  out[3] = v.a;
}

Color Animatable<Color>::read_lanes(std::span<const float> in) {
  require_lanes(in.size(), 4, true);
  const float alpha = in[3];
  if (alpha <= 9.9999997e-7F) return {};
  const auto rgb = oklab_to_linear(in[0] / alpha, in[1] / alpha, in[2] / alpha);
  return {srgb_encode(unit(rgb[0])), srgb_encode(unit(rgb[1])), srgb_encode(unit(rgb[2])), std::fmin(alpha, 1.0F)};
}

}  // namespace kivra_motion::value
